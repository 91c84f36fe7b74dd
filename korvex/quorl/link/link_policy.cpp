/*
 * Decides whether a policy admits a link version, and turns policies and versions into text and
 * back. parse_link_policy compares against link_policy_name, and link_policy_words builds on it,
 * so a changed spelling reaches all three, and stored policies in the old spelling stop parsing.
 */
#include "link/link_policy.h"

namespace quorl {

bool link_allowed(LinkPolicy policy, LinkVersion version) {
    switch (policy) {
        case LinkPolicy::both:
            return true;
        case LinkPolicy::described:
            return version == LinkVersion::described;
        case LinkPolicy::hardened:
            return version == LinkVersion::hardened;
    }
    // Reached only by a value outside the enum, which allows no link.
    return false;
}

const char* link_version_name(LinkVersion version) {
    return version == LinkVersion::hardened ? "hardened" : "described";
}

const char* link_policy_name(LinkPolicy policy) {
    switch (policy) {
        case LinkPolicy::hardened:
            return "hardened";
        case LinkPolicy::both:
            return "both";
        case LinkPolicy::described:
            break;
    }
    return "described";
}

std::optional<LinkPolicy> parse_link_policy(const std::string& text) {
    // A new policy has to be added to this list too, or its name would print but not parse.
    for (const LinkPolicy policy : {LinkPolicy::described, LinkPolicy::hardened, LinkPolicy::both})
        if (text == link_policy_name(policy)) return policy;
    return std::nullopt;
}

std::string link_policy_words(LinkPolicy policy) {
    if (policy == LinkPolicy::both) return "hardened and described links";
    return std::string(link_policy_name(policy)) + " links only";
}

LinkPolicyRefusal::LinkPolicyRefusal(const std::string& user, LinkPolicy policy)
    : std::runtime_error("user " + user + " may use " + link_policy_words(policy)) {}

}  // namespace quorl
