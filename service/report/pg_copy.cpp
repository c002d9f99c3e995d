#include "report/pg_copy.h"

namespace service {

void CopyBinary::Header() {
  // The signature, no flags, no header extension.
  static const char kHeader[] = "PGCOPY\n\377\r\n";
  out_.append(kHeader, sizeof(kHeader));  // with its NUL, which belongs to the signature
  Put32(0);
  Put32(0);
}

void CopyBinary::Jsonb(std::string_view json) {
  Put32(static_cast<uint32_t>(json.size() + 1));
  out_.push_back(1);  // the version of jsonb's binary input: the text follows
  out_.append(json.data(), json.size());
}

}  // namespace service
