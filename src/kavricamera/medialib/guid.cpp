#include "kavricamera/medialib/guid.h"

#include <uuid/uuid.h>

#include "platform/text.h"

std::wstring NewGuidString() {
  uuid_t id;
  uuid_generate(id);
  char text[37] = {};
  uuid_unparse_upper(id, text);
  return L"{" + Utf8ToWide(text) + L"}";
}
