#pragma once
// The reader of block lists in the Adblock syntax, the form in which the big public
// advertisement lists are published. Only the rules that mean the same as a URL template
// are taken: "||host^" and "||host/path" (the host and its subdomains), "|http://host/..."
// and plain "/path" patterns with '*' wildcards and '^' separators; "@@" before any of
// them makes an exception. Comments ("!") and the "[Adblock ...]" header are passed over.
// Everything else (regular expressions, element hiding, rules with options such as
// "$third-party" or "$domain=", which would block more than their authors meant if they
// were dropped) is skipped and counted, never approximated.
//
// Approximations that remain: rules compare paths with their letter case (the templates
// do), '^' inside a path stands for '/', and "|http://host" also covers the host's
// subdomains and the other scheme.
//
// A plain function over text; any bytes are safe input.

#include <cstddef>
#include <string_view>

#include "filter/url_template.h"

namespace zelk {

struct BlockListRules {
    UrlTemplateSet include;   // blocking rules
    UrlTemplateSet exclude;   // "@@" exceptions
    std::size_t taken = 0;    // rules turned into templates
    std::size_t skipped = 0;  // rules that templates cannot express (and rules past a full set)

    bool empty() const { return include.empty() && exclude.empty(); }
};

BlockListRules readAdblockList(std::string_view text);

}  // namespace zelk
