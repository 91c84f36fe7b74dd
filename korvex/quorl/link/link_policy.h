// Which link versions a user may use. The described link keeps the bytes that every peer of
// the network speaks, and an attacker on the path can rewrite its frames; the hardened link
// is spoken by our own nodes only. A user's policy says which of the two a node opens or
// accepts for it.
#ifndef KORVEX_QUORL_LINK_POLICY_H
#define KORVEX_QUORL_LINK_POLICY_H

#include <optional>
#include <stdexcept>
#include <string>

namespace quorl {

enum class LinkVersion { described, hardened };
enum class LinkPolicy { described, hardened, both };

bool link_allowed(LinkPolicy policy, LinkVersion version);
// "described", "hardened": the words the tools print and the key database stores.
const char* link_version_name(LinkVersion version);
// "described", "hardened", "both".
const char* link_policy_name(LinkPolicy policy);
// The inverse of link_policy_name; anything else (case, blanks included) is no policy.
std::optional<LinkPolicy> parse_link_policy(const std::string& text);

// For people: "hardened links only", "described links only", "hardened and described links".
std::string link_policy_words(LinkPolicy policy);

// A link refused because its user may not use that link version. Its text is the one-line
// cause that both sides give: "user alice may use hardened links only". The opening side's
// connect throws it, the accepting side logs it.
class LinkPolicyRefusal : public std::runtime_error {
public:
    LinkPolicyRefusal(const std::string& user, LinkPolicy policy);
    // A cause of more parts, built around the text above.
    explicit LinkPolicyRefusal(const std::string& cause) : std::runtime_error(cause) {}
};

}  // namespace quorl

#endif
