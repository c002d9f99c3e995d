// The non-template parts of the component base.
#include "module/component_base.h"

#include "os/os.h"
#include "util/text_helpers.h"

CListener::~CListener() = default;

CListenerRegistry::~CListenerRegistry() {
  for (CListener* listener : m_lstListeners) delete listener;
  m_lstListeners.clear();
  DestroyMappedListeners();
}

void CListenerRegistry::DestroyMappedListeners() {
  for (std::map<int32_t, CListener*>::value_type& entry : m_mapListeners) delete entry.second;
  m_mapListeners.clear();
}

namespace component_base {

void CheckDestroyed(int32_t uninitialize_pending, int32_t hold_count) {
  // Destroyed without Release (or while held): stop in the debugger.
  if (uninitialize_pending != 0 || hold_count != 0) os_trap();
}

void CopyRegistryPathOrText(const char* text, char* destination, int size) {
  if (destination == nullptr || size <= 0) return;
  if (text != nullptr && text[0] != '\0') {
    BoundedCopy(destination, size, text);
  } else {
    CopyRegistryPath(destination, size);
  }
}

}  // namespace component_base
