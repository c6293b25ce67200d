// Which MathML element each structural command becomes, with its fixed attributes; the size
// switches and the extensible arrows.
#include <algorithm>

#include "vellith-core/mathml/detail.h"

namespace vellith::mathml {
namespace {

using Pair = std::pair<std::string_view, std::string_view>;

// Constant rows, laid out by the compiler rather than built when the program starts: up to four
// attributes (unused places stay empty) and the commands separated by single spaces.
struct ElementRow {
  std::string_view element;
  Pair attributes[4];
  std::string_view commands;
};

bool lists_command(std::string_view commands, std::string_view command) {
  while (!commands.empty()) {
    const std::size_t space = commands.find(' ');
    if (commands.substr(0, space) == command) return true;
    if (space == std::string_view::npos) break;
    commands.remove_prefix(space + 1);
  }
  return false;
}

constexpr ElementRow kElementRows[] = {
    {"mo", {}, "\\lim \\sup \\inf \\max \\min \\bmod \\mathop \\mathrel"},
    {"mo", {{"stretchy", "true"}, {"fence", "true"}, {"form", "prefix"}}, "\\left"},
    {"mo", {{"stretchy", "true"}, {"fence", "true"}, {"form", "postfix"}}, "\\right"},
    {"mo", {{"stretchy", "true"}, {"fence", "true"}, {"lspace", "0.05em"}, {"rspace", "0.05em"}}, "\\middle"},
    {"mo", {{"lspace", "0.22em"}, {"rspace", "0.22em"}}, "\\mathbin"},
    {"mo", {{"stretchy", "false"}, {"lspace", "0em"}, {"rspace", "0em"}}, "\\mathopen \\mathclose"},
    {"mo", {{"separator", "true"}, {"lspace", "0em"}, {"rspace", "0.17em"}}, "\\mathpunct"},
    {"mi", {}, "\\mod \\pod \\pmod \\mathord"},
    {"mtext", {}, "\\text \\textrm \\textmd \\textup \\textnormal \\mbox \\hbox \\tag \\tag*"},
    {"mtext", {{"mathvariant", "italic"}}, "\\emph \\textit"},
    {"mtext", {{"mathvariant", "bold"}}, "\\textbf"},
    {"mtext", {{"mathvariant", "sans-serif"}}, "\\textsf"},
    {"mtext", {{"mathvariant", "monospace"}}, "\\texttt \\verb"},
    {"mrow", {}, "\\bra \\ket \\braket \\href \\skew \\sideset"},
    {"mstyle", {}, "\\color"},
    {"msup", {}, "^"},
    {"msub", {}, "_"},
    {"msubsup", {}, "_^"},
    {"mover",
     {},
     "\\bar \\dot \\ddot \\dddot \\ddddot \\vec \\acute \\grave \\breve \\check \\tilde \\mathring \\widehat "
     "\\widetilde \\widecheck \\overline \\overbrace \\overparen \\overbracket \\overleftarrow \\overrightarrow "
     "\\overleftrightarrow \\overset \\stackrel"},
    {"mover", {{"accent", "true"}}, "\\hat"},
    {"munder",
     {},
     "\\underline \\underbar \\underbrace \\underparen \\underbracket \\underleftarrow \\underrightarrow "
     "\\underleftrightarrow \\underset"},
    {"munderover", {}, "\\limits"},
    {"mfrac", {}, "\\frac \\dfrac \\tfrac \\cfrac \\genfrac"},
    {"mfrac", {{"linethickness", "0"}}, "\\binom \\dbinom \\tbinom"},
    {"msqrt", {}, "\\sqrt"},
    {"mroot", {}, "\\root"},
    {"mtable",
     {},
     "\\matrix \\pmatrix \\bmatrix \\Bmatrix \\vmatrix \\Vmatrix \\matrix* \\pmatrix* \\bmatrix* \\Bmatrix* \\vmatrix* "
     "\\Vmatrix* \\array \\cases \\substack"},
    {"mtable", {{"displaystyle", "true"}, {"rowspacing", "3pt"}}, "\\align \\align*"},
    {"mtable", {{"displaystyle", "true"}, {"columnspacing", "0em"}, {"rowspacing", "3pt"}}, "\\split"},
    {"mtable", {{"displaystyle", "true"}, {"columnspacing", "0em"}}, "\\eqalign \\eqalignno"},
    {"mtable", {{"rowspacing", "0.1em"}, {"columnspacing", "0.2778em"}}, "\\smallmatrix"},
    {"mtable", {{"rowspacing", "0.5em"}, {"columnspacing", "1em"}, {"displaystyle", "true"}}, "\\displaylines"},
    {"mspace", {}, "\\kern \\mkern \\hskip \\mskip \\hspace \\mspace"},
    {"mspace", {{"width", "0.167em"}}, "\\,"},
    {"mspace", {{"width", "0.222em"}}, "\\: \\>"},
    {"mspace", {{"width", "0.278em"}}, "\\;"},
    {"mspace", {{"width", "0.5em"}}, "\\enspace \\Space"},
    {"mspace", {{"width", "1em"}}, "\\quad"},
    {"mspace", {{"width", "2em"}}, "\\qquad"},
    {"mspace", {{"width", "thinmathspace"}}, "\\thinspace"},
    {"mspace", {{"width", "thickmathspace"}}, "\\thickspace"},
    {"mspace", {{"width", "negativethinmathspace"}}, "\\! \\negthinspace"},
    {"mspace", {{"width", "negativemediummathspace"}}, "\\negmedspace"},
    {"mspace", {{"width", "negativethickmathspace"}}, "\\negthickspace"},
    {"mspace", {{"linebreak", "newline"}}, "\\\\"},
    {"mpadded", {}, "\\smash \\raise \\lower \\moveleft \\moveright \\vcenter \\colorbox \\fcolorbox \\mathinner"},
    {"mpadded", {{"lspace", "-0.5width"}, {"width", "0px"}}, "\\clap \\mathclap"},
    {"mpadded", {{"lspace", "-1width"}, {"width", "0px"}}, "\\llap \\mathllap"},
    {"mpadded", {{"width", "0px"}}, "\\rlap \\mathrlap"},
    {"mpadded", {{"lspace", "0"}}, "\\shoveleft"},
    {"mpadded", {{"lspace", "0"}, {"width", "0"}}, "\\shoveright"},
    {"menclose", {{"notation", "box"}}, "\\fbox \\boxed"},
    {"menclose", {{"notation", "horizontalstrike"}}, "\\sout"},
    {"menclose", {{"notation", "updiagonalstrike"}}, "\\cancel"},
    {"menclose", {{"notation", "downdiagonalstrike"}}, "\\bcancel"},
    {"menclose", {{"notation", "updiagonalstrike downdiagonalstrike"}}, "\\xcancel"},
    {"mphantom", {}, "\\phantom \\hphantom \\vphantom"},
};

struct NamedValue {
  std::string_view name;
  std::string_view value;
};

constexpr NamedValue kSizeSwitches[] = {
    {"\\tiny", "0.5em"},   {"\\Tiny", "0.6em"},     {"\\scriptsize", "0.7em"}, {"\\footnotesize", "0.85em"},
    {"\\small", "0.85em"}, {"\\normalsize", "1em"}, {"\\large", "1.2em"},      {"\\Large", "1.44em"},
    {"\\LARGE", "1.73em"}, {"\\huge", "2.07em"},    {"\\Huge", "2.49em"},
};

constexpr NamedValue kArrows[] = {
    {"\\xleftarrow", "&#x2190;"},
    {"\\xrightarrow", "&#x2192;"},
    {"\\xleftrightarrow", "&#x2194;"},
    {"\\xLeftarrow", "&#x21D0;"},
    {"\\xRightarrow", "&#x21D2;"},
    {"\\xLeftrightarrow", "&#x21D4;"},
    {"\\xmapsto", "&#x21A6;"},
    {"\\xhookleftarrow", "&#x21A9;"},
    {"\\xhookrightarrow", "&#x21AA;"},
    {"\\xtwoheadleftarrow", "&#x219E;"},
    {"\\xtwoheadrightarrow", "&#x21A0;"},
    {"\\xleftharpoonup", "&#x21BC;"},
    {"\\xleftharpoondown", "&#x21BD;"},
    {"\\xrightharpoonup", "&#x21C0;"},
    {"\\xrightharpoondown", "&#x21C1;"},
    {"\\xleftrightharpoons", "&#x21CB;"},
    {"\\xrightleftharpoons", "&#x21CC;"},
    {"\\xtofrom", "&#x21C4;"},
    {"\\xlongequal", "&#x003D;"},
};

template <std::size_t N>
std::optional<std::string_view> find_value(const NamedValue (&table)[N], std::string_view name) {
  for (const NamedValue& row : table)
    if (row.name == name) return row.value;
  return std::nullopt;
}

CommandElement make(std::string_view element, std::initializer_list<Pair> pairs) {
  CommandElement out{element, {}};
  for (const auto& [k, v] : pairs) out.attributes.emplace_back(std::string(k), std::string(v));
  return out;
}

std::optional<std::string_view> big_size(std::string_view family) {
  if (family == "\\big") return "1.2em";
  if (family == "\\Big") return "1.623em";
  if (family == "\\bigg") return "2.047em";
  if (family == "\\Bigg") return "2.470em";
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> size_switch_em(std::string_view command) { return find_value(kSizeSwitches, command); }

std::optional<std::string_view> extensible_arrow_entity(std::string_view command) {
  return find_value(kArrows, command);
}

std::optional<CommandElement> command_element(std::string_view command) {
  if (auto size = big_size(command)) return make("mo", {{"minsize", *size}, {"maxsize", *size}});
  if (command.size() >= 2) {
    const char last = command.back();
    if (last == 'l' || last == 'm' || last == 'r') {
      if (auto size = big_size(command.substr(0, command.size() - 1)))
        return make("mo", {{"stretchy", "true"}, {"fence", "true"}, {"minsize", *size}, {"maxsize", *size}});
    }
  }
  if (auto size = size_switch_em(command)) return make("mstyle", {{"mathsize", *size}});
  if (command == "\\displaystyle") return make("mstyle", {{"displaystyle", "true"}, {"scriptlevel", "0"}});
  if (command == "\\textstyle") return make("mstyle", {{"displaystyle", "false"}, {"scriptlevel", "0"}});
  if (command == "\\scriptstyle") return make("mstyle", {{"displaystyle", "false"}, {"scriptlevel", "1"}});
  if (command == "\\scriptscriptstyle") return make("mstyle", {{"displaystyle", "false"}, {"scriptlevel", "2"}});
  if (extensible_arrow_entity(command)) return make("mover", {});
  for (const ElementRow& row : kElementRows) {
    if (!lists_command(row.commands, command)) continue;
    CommandElement out{row.element, {}};
    for (const auto& [k, v] : row.attributes)
      if (!k.empty()) out.attributes.emplace_back(std::string(k), std::string(v));
    return out;
  }
  return std::nullopt;
}

}  // namespace vellith::mathml
