#include <openssl/evp.h>

#include <string>

#include "model/config.hpp"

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

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(buffer.data(), buffer.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length != 32)
    return fail("Cannot compute the rule revision.");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(64);
  for (unsigned int i = 0; i < length; ++i) {
    text.push_back(kHex[digest[i] >> 4]);
    text.push_back(kHex[digest[i] & 0xF]);
  }
  return text;
}

}  // namespace model
