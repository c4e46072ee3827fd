// Range constraints over semantic versions.
//
// A constraint is alternatives separated by "||"; an alternative is terms separated by ",", all of
// which must hold; blanks around terms are ignored. A term is an operator and a version (blanks
// between them allowed), a bare version (read as "="), or a hyphen range. In a term's version "x",
// "X" or "*" may stand for a number, and every number after it must be a wildcard too or be left
// out, and a wildcard takes no pre-release or build part. How each term reads (the table
// kTermReadings in constraint.cc is the one home of these rules; n is the count of numbers
// written before the first wildcard, missing numbers count as 0):
//
//   written                   reads as
//   =1.2.3  1.2.3             1.2.3 exactly (build ignored); =1.2 is =1.2.0
//   !=1.2.3                   anything else
//   >1.2.3 >=1.2.3 <1.2.3 <=1.2.3 (also => and =<)   the ordering itself
//   ~1.2.3 ~>1.2.3 ~1.2       >=1.2.3 (or 1.2.0), <1.3.0       (n >= 2: next minor)
//   ~1                        >=1.0.0, <2.0.0                  (n == 1: next major)
//   ^1.2.3 ^1.2 ^1            >=1.2.3, <2.0.0                  (first number not 0 is kept)
//   ^0.2.3 ^0.2               >=0.2.3, <0.3.0
//   ^0.0.3                    >=0.0.3, <0.0.4
//   ^0.0                      >=0.0.0, <0.1.0;  ^0: >=0.0.0, <1.0.0
//   1.2.x  =1.2.x  1.2.*      >=1.2.0, <1.3.0;  1.x: >=1.0.0, <2.0.0;  * and x: any version
//   !=1.2.x                   outside >=1.2.0, <1.3.0
//   >1.2.x  >=1.2.x           >=1.3.0;  >=1.2.0
//   <1.2.x  <=1.2.x           <1.2.0;   <1.3.0   (>* and <* hold for nothing, <=* for all)
//   ~1.2.x  ^1.x ...          as ~1.2 and ^1: wildcards count as numbers left out
//   1.2 - 1.4.5               >=1.2, <=1.4.5: each side read as that comparison
//                             (1.2 - 1.4.x is >=1.2.0, <1.5.0); a pre-release on either side
//                             counts for both
//
// Pre-releases: every reading but "=" and "!=" of a version without wildcards is an ordering,
// and a version with a pre-release part satisfies an ordering term only when the term's own
// version has a pre-release part too (so 1.5.0-rc1 is not in >=1.0, <=2.0, nor in 1.x, nor in *).
// A bound one past the largest number (the next major of 9223372036854775807) is no bound.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "semver/version.h"
#include "utils/error.h"

namespace kyt::semver {

class Constraints {
 public:
  // Fails with the reason for a text that is no constraint.
  static kyt::Result<Constraints> Parse(std::string_view text);

  bool Check(const Version& v) const;

  // One term: versions from `lower` to `upper` (either may be open), or outside them when negated.
  struct Term {
    std::optional<Version> lower;
    bool lowerInclusive = true;
    std::optional<Version> upper;
    bool upperInclusive = false;
    bool negated = false;
    bool never = false;       // holds for no version
    bool ordering = true;     // the pre-release rule applies
    bool prerelease = false;  // the term's own version has a pre-release part
    bool Check(const Version& v) const;
  };

 private:
  std::vector<std::vector<Term>> alternatives_;
};

}  // namespace kyt::semver
