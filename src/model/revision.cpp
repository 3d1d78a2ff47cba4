#include <string>
#include <utility>

#include "model/config.hpp"
#include "model/digest.hpp"

namespace model {

Result<std::string> rule_revision(const Rule& rule, const Folder& folder) {
  // The digest covers only what decides the rule's effect on files: the folder's configured path
  // and recursion, and the rule's conditions, mode, actions and collision policy. Identity and
  // display fields stay out so renaming or toggling a rule does not make it apply afresh.
  std::string buffer = "[";
  write_string(folder.path, buffer);
  buffer += folder.recursive ? ",true," : ",false,";
  write_conditions(rule.conditions, buffer);
  buffer.push_back(',');
  write_string(to_string(rule.match_mode), buffer);
  buffer.push_back(',');
  write_actions(rule.actions, buffer);
  buffer.push_back(',');
  write_string(to_string(rule.collision), buffer);
  buffer.push_back(']');

  auto digest = sha256_hex(buffer);
  if (!digest) return fail("Cannot compute the rule revision.");
  return std::move(*digest);
}

}  // namespace model
