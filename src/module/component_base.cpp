// The non-template parts of the component base.
#include "module/component_base.h"

#include <stdlib.h>

#include "os/os.h"
#include "util/text_helpers.h"

CListener::~CListener() = default;

void CListenerRegistry::DestroyListeners() {
  for (int32_t i = 0; i < m_lstListeners.count; ++i) delete m_lstListeners.items[i];
  free(m_lstListeners.items);
  m_lstListeners = CListenerList{nullptr, 0};
  DestroyMappedListeners();
}

void CListenerRegistry::DestroyMappedListeners() {
  for (int32_t i = 0; i < m_mapListeners.count; ++i) delete m_mapListeners.entries[i].listener;
  free(m_mapListeners.entries);
  m_mapListeners = CListenerMap{nullptr, 0};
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
