// Fixed tables of the tree-construction algorithm: foreign name adjustments and the
// doctype identifiers that select quirks mode.
#include <string>
#include <string_view>
#include <unordered_map>

#include "internal/platform/html/tree_builder.h"

namespace crv::html::internal {
namespace {

using NameMap = std::unordered_map<std::string_view, std::string_view>;

// Maps the all-lower-case spelling of an SVG element name to its mixed-case one, for
// AdjustSvgTagName. Lookup is an exact match, so each key has to be lower case; a key with a
// capital would never be found by a lower-cased name. Names that are the same in both spellings
// need no entry, because a miss leaves the name as it was.
const NameMap& SvgTagNames() {
  // Built on the first call, under the language's once-only guard for local statics, and never
  // freed, so no destructor runs at exit while something may still look a name up. Keys and values
  // are views of string literals, which outlive any caller.
  static const NameMap* map = new NameMap{
      {"altglyph", "altGlyph"},
      {"altglyphdef", "altGlyphDef"},
      {"altglyphitem", "altGlyphItem"},
      {"animatecolor", "animateColor"},
      {"animatemotion", "animateMotion"},
      {"animatetransform", "animateTransform"},
      {"clippath", "clipPath"},
      {"feblend", "feBlend"},
      {"fecolormatrix", "feColorMatrix"},
      {"fecomponenttransfer", "feComponentTransfer"},
      {"fecomposite", "feComposite"},
      {"feconvolvematrix", "feConvolveMatrix"},
      {"fediffuselighting", "feDiffuseLighting"},
      {"fedisplacementmap", "feDisplacementMap"},
      {"fedistantlight", "feDistantLight"},
      {"fedropshadow", "feDropShadow"},
      {"feflood", "feFlood"},
      {"fefunca", "feFuncA"},
      {"fefuncb", "feFuncB"},
      {"fefuncg", "feFuncG"},
      {"fefuncr", "feFuncR"},
      {"fegaussianblur", "feGaussianBlur"},
      {"feimage", "feImage"},
      {"femerge", "feMerge"},
      {"femergenode", "feMergeNode"},
      {"femorphology", "feMorphology"},
      {"feoffset", "feOffset"},
      {"fepointlight", "fePointLight"},
      {"fespecularlighting", "feSpecularLighting"},
      {"fespotlight", "feSpotLight"},
      {"fetile", "feTile"},
      {"feturbulence", "feTurbulence"},
      {"foreignobject", "foreignObject"},
      {"glyphref", "glyphRef"},
      {"lineargradient", "linearGradient"},
      {"radialgradient", "radialGradient"},
      {"textpath", "textPath"},
  };
  return *map;
}

// The same scheme for SVG attribute names. It is separate from the element table because the two
// sets differ: "viewbox" is listed only here and "clippath" only there, while "glyphref" needs an
// entry in both.
const NameMap& SvgAttributeNames() {
  static const NameMap* map = new NameMap{
      {"attributename", "attributeName"},
      {"attributetype", "attributeType"},
      {"basefrequency", "baseFrequency"},
      {"baseprofile", "baseProfile"},
      {"calcmode", "calcMode"},
      {"clippathunits", "clipPathUnits"},
      {"diffuseconstant", "diffuseConstant"},
      {"edgemode", "edgeMode"},
      {"filterunits", "filterUnits"},
      {"glyphref", "glyphRef"},
      {"gradienttransform", "gradientTransform"},
      {"gradientunits", "gradientUnits"},
      {"kernelmatrix", "kernelMatrix"},
      {"kernelunitlength", "kernelUnitLength"},
      {"keypoints", "keyPoints"},
      {"keysplines", "keySplines"},
      {"keytimes", "keyTimes"},
      {"lengthadjust", "lengthAdjust"},
      {"limitingconeangle", "limitingConeAngle"},
      {"markerheight", "markerHeight"},
      {"markerunits", "markerUnits"},
      {"markerwidth", "markerWidth"},
      {"maskcontentunits", "maskContentUnits"},
      {"maskunits", "maskUnits"},
      {"numoctaves", "numOctaves"},
      {"pathlength", "pathLength"},
      {"patterncontentunits", "patternContentUnits"},
      {"patterntransform", "patternTransform"},
      {"patternunits", "patternUnits"},
      {"pointsatx", "pointsAtX"},
      {"pointsaty", "pointsAtY"},
      {"pointsatz", "pointsAtZ"},
      {"preservealpha", "preserveAlpha"},
      {"preserveaspectratio", "preserveAspectRatio"},
      {"primitiveunits", "primitiveUnits"},
      {"refx", "refX"},
      {"refy", "refY"},
      {"repeatcount", "repeatCount"},
      {"repeatdur", "repeatDur"},
      {"requiredextensions", "requiredExtensions"},
      {"requiredfeatures", "requiredFeatures"},
      {"specularconstant", "specularConstant"},
      {"specularexponent", "specularExponent"},
      {"spreadmethod", "spreadMethod"},
      {"startoffset", "startOffset"},
      {"stddeviation", "stdDeviation"},
      {"stitchtiles", "stitchTiles"},
      {"surfacescale", "surfaceScale"},
      {"systemlanguage", "systemLanguage"},
      {"tablevalues", "tableValues"},
      {"targetx", "targetX"},
      {"targety", "targetY"},
      {"textlength", "textLength"},
      {"viewbox", "viewBox"},
      {"viewtarget", "viewTarget"},
      {"xchannelselector", "xChannelSelector"},
      {"ychannelselector", "yChannelSelector"},
      {"zoomandpan", "zoomAndPan"},
  };
  return *map;
}

// Public identifiers whose prefix selects quirks mode, lower-cased.
constexpr std::string_view kQuirksPublicPrefixes[] = {
    "+//silmaril//dtd html pro v0r11 19970101//",
    "-//as//dtd html 3.0 aswedit + extensions//",
    "-//advasoft ltd//dtd html 3.0 aswedit + extensions//",
    "-//ietf//dtd html 2.0 level 1//",
    "-//ietf//dtd html 2.0 level 2//",
    "-//ietf//dtd html 2.0 strict level 1//",
    "-//ietf//dtd html 2.0 strict level 2//",
    "-//ietf//dtd html 2.0 strict//",
    "-//ietf//dtd html 2.0//",
    "-//ietf//dtd html 2.1e//",
    "-//ietf//dtd html 3.0//",
    "-//ietf//dtd html 3.2 final//",
    "-//ietf//dtd html 3.2//",
    "-//ietf//dtd html 3//",
    "-//ietf//dtd html level 0//",
    "-//ietf//dtd html level 1//",
    "-//ietf//dtd html level 2//",
    "-//ietf//dtd html level 3//",
    "-//ietf//dtd html strict level 0//",
    "-//ietf//dtd html strict level 1//",
    "-//ietf//dtd html strict level 2//",
    "-//ietf//dtd html strict level 3//",
    "-//ietf//dtd html strict//",
    "-//ietf//dtd html//",
    "-//metrius//dtd metrius presentational//",
    "-//microsoft//dtd internet explorer 2.0 html strict//",
    "-//microsoft//dtd internet explorer 2.0 html//",
    "-//microsoft//dtd internet explorer 2.0 tables//",
    "-//microsoft//dtd internet explorer 3.0 html strict//",
    "-//microsoft//dtd internet explorer 3.0 html//",
    "-//microsoft//dtd internet explorer 3.0 tables//",
    "-//netscape comm. corp.//dtd html//",
    "-//netscape comm. corp.//dtd strict html//",
    "-//o'reilly and associates//dtd html 2.0//",
    "-//o'reilly and associates//dtd html extended 1.0//",
    "-//o'reilly and associates//dtd html extended relaxed 1.0//",
    "-//sq//dtd html 2.0 hotmetal + extensions//",
    "-//softquad software//dtd hotmetal pro 6.0::19990601::extensions to html 4.0//",
    "-//softquad//dtd hotmetal pro 4.0::19971010::extensions to html 4.0//",
    "-//spyglass//dtd html 2.0 extended//",
    "-//sun microsystems corp.//dtd hotjava html//",
    "-//sun microsystems corp.//dtd hotjava strict html//",
    "-//w3c//dtd html 3 1995-03-24//",
    "-//w3c//dtd html 3.2 draft//",
    "-//w3c//dtd html 3.2 final//",
    "-//w3c//dtd html 3.2//",
    "-//w3c//dtd html 3.2s draft//",
    "-//w3c//dtd html 4.0 frameset//",
    "-//w3c//dtd html 4.0 transitional//",
    "-//w3c//dtd html experimental 19960712//",
    "-//w3c//dtd html experimental 970421//",
    "-//w3c//dtd w3 html//",
    "-//w3o//dtd w3 html 3.0//",
    "-//webtechs//dtd mozilla html 2.0//",
    "-//webtechs//dtd mozilla html//",
};

// Changes only the bytes A to Z, whatever the locale, so 'Q' becomes 'q' and the bytes of a
// multi-byte UTF-8 character pass through untouched. The length stays the same.
std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  // substr cuts the count to what is there, so an s shorter than prefix yields a shorter view that
  // compares unequal rather than reading past the end. An empty prefix matches every s.
  return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

// Expects a name that is already lower-cased, as no folding happens here.
std::string_view AdjustSvgTagName(std::string_view lower_name) {
  const auto& map = SvgTagNames();
  auto it = map.find(lower_name);
  // On a hit the view points at static storage; on a miss it is the caller's own view handed back,
  // valid only as long as the buffer behind lower_name. A caller that keeps the result must allow
  // for the second case.
  return it == map.end() ? lower_name : it->second;
}

// Rewrites names in place and leaves values, namespaces and the order of the vector alone. It can
// run before or after AdjustForeignAttributes with the same result, since neither produces a name
// that the other looks for.
void AdjustSvgAttributes(std::vector<Attribute>* attrs) {
  const auto& map = SvgAttributeNames();
  for (Attribute& attr : *attrs) {
    auto it = map.find(attr.name);
    if (it != map.end()) attr.name = it->second;
  }
}

// MathML has a single name to restore, so a comparison takes the place of a table.
void AdjustMathmlAttributes(std::vector<Attribute>* attrs) {
  for (Attribute& attr : *attrs) {
    if (attr.name == "definitionurl") attr.name = "definitionURL";
  }
}

// Turns a fixed set of prefixed names into a namespace plus a local name. Once an attribute has a
// namespace, FindAttribute no longer returns it: after "xlink:href" becomes "href" in kXlink, a
// search for "href" finds only a plain href.
void AdjustForeignAttributes(std::vector<Attribute>* attrs) {
  static constexpr std::string_view kXlinkLocal[] = {"actuate", "arcrole", "href", "role",
                                                     "show",    "title",   "type"};
  for (Attribute& attr : *attrs) {
    std::string_view name = attr.name;
    if (StartsWith(name, "xlink:")) {
      // The prefix "xlink:" is 6 characters, so "xlink:href" leaves "href". A bare "xlink:" leaves
      // an empty local name, which matches nothing in the list.
      std::string_view local = name.substr(6);
      // Only the listed local names are split. Something like "xlink:foo" runs through the loop
      // unmatched and keeps its full name, prefix included, and no namespace is set.
      for (std::string_view known : kXlinkLocal) {
        if (local == known) {
          attr.ns = AttrNamespace::kXlink;
          // name and local were taken from the old attr.name, so neither is read again after this
          // assignment; the break ends the scan at once.
          attr.name = local;
          break;
        }
      }
    } else if (name == "xml:lang" || name == "xml:space") {
      attr.ns = AttrNamespace::kXml;
      // Drops the 4 characters of "xml:", leaving "lang" or "space". Other xml: names, such as
      // "xml:base", do not reach this branch and stay whole.
      attr.name = name.substr(4);
    } else if (name == "xmlns") {
      // Only the namespace changes; the name stays "xmlns", as there is no prefix to remove.
      attr.ns = AttrNamespace::kXmlns;
    } else if (name == "xmlns:xlink") {
      attr.ns = AttrNamespace::kXmlns;
      attr.name = "xlink";
    }
  }
}

// Picks the mode by the first rule that matches, from the strongest to the weakest, so the order
// of the tests matters. The name is compared exactly, without folding, and a doctype with any
// other name is quirks whatever its identifiers say.
QuirksMode QuirksFromDoctype(const Token& doctype) {
  if (doctype.force_quirks || !doctype.has_name || doctype.name != "html") {
    return QuirksMode::kQuirks;
  }
  // The identifiers are compared without regard to case, which is why the tables and literals
  // below are all lower case; an entry with a capital could never match.
  std::string pub = AsciiLower(doctype.public_id);
  std::string sys = AsciiLower(doctype.system_id);
  // Presence is tracked apart from the text because an identifier that is given but empty differs
  // from one that is absent, and the 4.01 rule below depends on that.
  bool has_pub = doctype.has_public_id;
  bool has_sys = doctype.has_system_id;
  // These match the whole identifier, not a prefix. As a prefix, "html" would also catch every
  // longer identifier that begins with it.
  if (has_pub && (pub == "-//w3o//dtd w3 html strict 3.0//en//" ||
                  pub == "-/w3c/dtd html 4.0 transitional/en" || pub == "html")) {
    return QuirksMode::kQuirks;
  }
  // Tested outside the has_pub block, so this system identifier selects quirks mode even with no
  // public one.
  if (has_sys && sys == "http://www.ibm.com/data/dtd/v11/ibmxhtml1-transitional.dtd") {
    return QuirksMode::kQuirks;
  }
  if (has_pub) {
    for (std::string_view prefix : kQuirksPublicPrefixes) {
      if (StartsWith(pub, prefix)) return QuirksMode::kQuirks;
    }
    bool html401 = StartsWith(pub, "-//w3c//dtd html 4.01 frameset//") ||
                   StartsWith(pub, "-//w3c//dtd html 4.01 transitional//");
    // The 4.01 frameset and transitional identifiers depend on the system identifier. "-//W3C//DTD
    // HTML 4.01 Transitional//EN" alone gives quirks here; with a system identifier, even an empty
    // one, it goes on to limited quirks below.
    if (html401 && !has_sys) return QuirksMode::kQuirks;
    // For the XHTML 1.0 pair the system identifier makes no difference: both forms give limited
    // quirks.
    if (StartsWith(pub, "-//w3c//dtd xhtml 1.0 frameset//") ||
        StartsWith(pub, "-//w3c//dtd xhtml 1.0 transitional//")) {
      return QuirksMode::kLimitedQuirks;
    }
    if (html401 && has_sys) return QuirksMode::kLimitedQuirks;
  }
  // Reached by a plain "<!DOCTYPE html>", which has neither identifier, and by public identifiers
  // outside the lists, such as "-//W3C//DTD HTML 4.01//EN".
  return QuirksMode::kNoQuirks;
}

}  // namespace crv::html::internal
