#include <uuid/uuid.h>

#include "model/config.hpp"

namespace model {

std::string random_uuid() {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

}  // namespace model

namespace model {

Status parse_uuid(std::string_view) { return fail("not implemented"); }

}  // namespace model
