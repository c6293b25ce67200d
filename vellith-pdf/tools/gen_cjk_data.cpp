// Build-time generator: packs the Adobe CMaps and CID-to-Unicode tables that Debian's
// poppler-data installs into C++ arrays, so the text layer needs no data files at run time.
// Usage: gen_cjk_data <poppler data dir> <output .cpp>
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct CMapName {
  const char* collection;
  const char* name;
};

// The predefined CMaps the text layer knows, by character collection.
const CMapName kNames[] = {
#define J(n) \
  { "Japan1", n }
    J("78-EUC-H"),
    J("78-EUC-V"),
    J("78-H"),
    J("78-RKSJ-H"),
    J("78-RKSJ-V"),
    J("78-V"),
    J("78ms-RKSJ-H"),
    J("78ms-RKSJ-V"),
    J("83pv-RKSJ-H"),
    J("90ms-RKSJ-H"),
    J("90ms-RKSJ-V"),
    J("90msp-RKSJ-H"),
    J("90msp-RKSJ-V"),
    J("90pv-RKSJ-H"),
    J("90pv-RKSJ-V"),
    J("Add-H"),
    J("Add-RKSJ-H"),
    J("Add-RKSJ-V"),
    J("Add-V"),
    J("EUC-H"),
    J("EUC-V"),
    J("Ext-H"),
    J("Ext-RKSJ-H"),
    J("Ext-RKSJ-V"),
    J("Ext-V"),
    J("H"),
    J("Hankaku"),
    J("Hiragana"),
    J("Katakana"),
    J("NWP-H"),
    J("NWP-V"),
    J("RKSJ-H"),
    J("RKSJ-V"),
    J("Roman"),
    J("V"),
    J("WP-Symbol"),
    J("Adobe-Japan1-0"),
    J("Adobe-Japan1-1"),
    J("Adobe-Japan1-2"),
    J("Adobe-Japan1-3"),
    J("Adobe-Japan1-4"),
    J("Adobe-Japan1-5"),
    J("Adobe-Japan1-6"),
    J("Adobe-Japan1-7"),
#undef J
#define G(n) \
  { "GB1", n }
    G("GB-EUC-H"),
    G("GB-EUC-V"),
    G("GB-H"),
    G("GB-V"),
    G("GBK-EUC-H"),
    G("GBK-EUC-V"),
    G("GBK2K-H"),
    G("GBK2K-V"),
    G("GBKp-EUC-H"),
    G("GBKp-EUC-V"),
    G("GBT-EUC-H"),
    G("GBT-EUC-V"),
    G("GBT-H"),
    G("GBT-V"),
    G("GBTpc-EUC-H"),
    G("GBTpc-EUC-V"),
    G("GBpc-EUC-H"),
    G("GBpc-EUC-V"),
    G("Adobe-GB1-0"),
    G("Adobe-GB1-1"),
    G("Adobe-GB1-2"),
    G("Adobe-GB1-3"),
    G("Adobe-GB1-4"),
    G("Adobe-GB1-5"),
#undef G
#define C(n) \
  { "CNS1", n }
    C("B5-H"),
    C("B5-V"),
    C("B5pc-H"),
    C("B5pc-V"),
    C("CNS-EUC-H"),
    C("CNS-EUC-V"),
    C("CNS1-H"),
    C("CNS1-V"),
    C("CNS2-H"),
    C("CNS2-V"),
    C("ETHK-B5-H"),
    C("ETHK-B5-V"),
    C("ETen-B5-H"),
    C("ETen-B5-V"),
    C("ETenms-B5-H"),
    C("ETenms-B5-V"),
    C("HKdla-B5-H"),
    C("HKdla-B5-V"),
    C("HKdlb-B5-H"),
    C("HKdlb-B5-V"),
    C("HKgccs-B5-H"),
    C("HKgccs-B5-V"),
    C("HKm314-B5-H"),
    C("HKm314-B5-V"),
    C("HKm471-B5-H"),
    C("HKm471-B5-V"),
    C("HKscs-B5-H"),
    C("HKscs-B5-V"),
    C("Adobe-CNS1-0"),
    C("Adobe-CNS1-1"),
    C("Adobe-CNS1-2"),
    C("Adobe-CNS1-3"),
    C("Adobe-CNS1-4"),
    C("Adobe-CNS1-5"),
    C("Adobe-CNS1-6"),
    C("Adobe-CNS1-7"),
#undef C
#define K(n) \
  { "Korea1", n }
    K("KSC-EUC-H"),
    K("KSC-EUC-V"),
    K("KSC-H"),
    K("KSC-Johab-H"),
    K("KSC-Johab-V"),
    K("KSC-V"),
    K("KSCms-UHC-H"),
    K("KSCms-UHC-HW-H"),
    K("KSCms-UHC-HW-V"),
    K("KSCms-UHC-V"),
    K("KSCpc-EUC-H"),
    K("KSCpc-EUC-V"),
    K("Adobe-Korea1-0"),
    K("Adobe-Korea1-1"),
    K("Adobe-Korea1-2"),
#undef K
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> tokens(const std::string& s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == '%') {
      while (i < s.size() && s[i] != '\n' && s[i] != '\r') ++i;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
      ++i;
    } else if (c == '<' && i + 1 < s.size() && s[i + 1] == '<') {
      i += 2;
    } else if (c == '>' && i + 1 < s.size() && s[i + 1] == '>') {
      i += 2;
    } else if (c == '<') {
      size_t e = s.find('>', i);
      if (e == std::string::npos) e = s.size();
      out.push_back(s.substr(i, e - i + 1));
      i = e + 1;
    } else if (c == '(') {
      size_t e = s.find(')', i);
      if (e == std::string::npos) e = s.size();
      out.push_back(s.substr(i, e - i + 1));
      i = e + 1;
    } else if (c == '[' || c == ']' || c == '{' || c == '}') {
      out.push_back(std::string(1, c));
      ++i;
    } else {
      size_t b = i++;
      while (i < s.size() && !std::strchr(" \t\r\n\f<>[]{}()/%", s[i])) ++i;
      out.push_back(s.substr(b, i - b));
    }
  }
  return out;
}

bool hex_bytes(const std::string& t, std::vector<uint8_t>& out) {
  if (t.size() < 2 || t.front() != '<' || t.back() != '>') return false;
  out.clear();
  int hi = -1;
  for (size_t i = 1; i + 1 < t.size(); ++i) {
    int v = std::isxdigit(static_cast<unsigned char>(t[i])) ? std::stoi(std::string(1, t[i]), nullptr, 16) : -1;
    if (v < 0) continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<uint8_t>(hi * 16 + v));
      hi = -1;
    }
  }
  if (hi >= 0) out.push_back(static_cast<uint8_t>(hi * 16));
  return true;
}

uint32_t be(const std::vector<uint8_t>& b) {
  uint32_t v = 0;
  for (size_t i = 0; i < b.size() && i < 4; ++i) v = (v << 8) | b[i];
  return v;
}

struct Packed {
  std::vector<uint8_t> bytes;
  std::string parent;
};

void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

Packed pack_cmap(const std::string& text) {
  Packed p;
  std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> spaces;
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> recs;  // low -> (high, cid)
  auto toks = tokens(text);
  for (size_t i = 0; i < toks.size(); ++i) {
    const std::string& t = toks[i];
    if (t == "usecmap" && i >= 1 && toks[i - 1].size() > 1 && toks[i - 1][0] == '/') {
      p.parent = toks[i - 1].substr(1);
    } else if (t == "begincodespacerange") {
      std::vector<uint8_t> a, b;
      for (++i; i + 1 < toks.size() && hex_bytes(toks[i], a) && hex_bytes(toks[i + 1], b); i += 2)
        spaces.push_back({a, b});
    } else if (t == "begincidrange") {
      std::vector<uint8_t> a, b;
      for (++i; i + 2 < toks.size() && hex_bytes(toks[i], a) && hex_bytes(toks[i + 1], b); i += 3)
        recs[be(a)] = {be(b), static_cast<uint32_t>(std::stoul(toks[i + 2]))};
    } else if (t == "begincidchar") {
      std::vector<uint8_t> a;
      for (++i; i + 1 < toks.size() && hex_bytes(toks[i], a); i += 2)
        recs[be(a)] = {be(a), static_cast<uint32_t>(std::stoul(toks[i + 1]))};
    }
  }
  p.bytes.push_back(static_cast<uint8_t>(spaces.size()));
  for (auto& [a, b] : spaces) {
    p.bytes.push_back(static_cast<uint8_t>(a.size()));
    p.bytes.insert(p.bytes.end(), a.begin(), a.end());
    p.bytes.insert(p.bytes.end(), b.begin(), b.end());
  }
  // Records must not overlap for the bisection; a later overlapping record is dropped.
  std::vector<std::array<uint32_t, 3>> kept;
  for (auto& [lo, v] : recs) {
    if (!kept.empty() && lo <= kept.back()[1]) continue;
    kept.push_back({lo, v.first, v.second});
  }
  put32(p.bytes, static_cast<uint32_t>(kept.size()));
  for (auto& r : kept) {
    put32(p.bytes, r[0]);
    put32(p.bytes, r[1]);
    put32(p.bytes, r[2]);
  }
  return p;
}

// Ordering table: count, 3 bytes per CID, then a string area (unused here: poppler-data has
// one code point per CID).
std::vector<uint8_t> pack_ordering(const std::vector<uint32_t>& cps) {
  std::vector<uint8_t> out;
  put32(out, static_cast<uint32_t>(cps.size()));
  for (uint32_t v : cps) {
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
  }
  return out;
}

std::vector<uint32_t> read_cid_to_unicode(const std::string& text) {
  std::vector<uint32_t> cps;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    uint32_t v = 0;
    if (!line.empty()) v = static_cast<uint32_t>(std::stoul(line, nullptr, 16));
    if (v >= 0xD800 && v <= 0xDFFF) v = 0;
    cps.push_back(v);
  }
  // CID 1 is the space of every collection.
  if (cps.size() > 1) cps[1] = 0x20;
  return cps;
}

// Adobe-KR has no CID-to-Unicode file; its UCS-2 CMap maps CIDs (as codes) to Unicode.
std::vector<uint32_t> read_cid_ucs2_cmap(const std::string& text) {
  std::vector<uint32_t> cps;
  auto toks = tokens(text);
  auto set = [&](uint32_t cid, uint32_t cp) {
    if (cid > 70000) return;
    if (cps.size() <= cid) cps.resize(cid + 1, 0);
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0;
    if (cp == 0xFFFD) cp = 0;
    cps[cid] = cp;
  };
  for (size_t i = 0; i < toks.size(); ++i) {
    std::vector<uint8_t> a, b, c;
    if (toks[i] == "beginbfrange") {
      for (++i; i + 2 < toks.size() && hex_bytes(toks[i], a) && hex_bytes(toks[i + 1], b) && hex_bytes(toks[i + 2], c);
           i += 3) {
        uint32_t lo = be(a), hi = be(b), dst = be(c);
        for (uint32_t k = lo; k <= hi && k - lo < 65536; ++k) set(k, dst + (k - lo));
      }
    } else if (toks[i] == "beginbfchar") {
      for (++i; i + 1 < toks.size() && hex_bytes(toks[i], a) && hex_bytes(toks[i + 1], b); i += 2) set(be(a), be(b));
    }
  }
  if (cps.size() > 1) cps[1] = 0x20;
  return cps;
}

void emit_bytes(FILE* out, const char* name, const std::vector<uint8_t>& b) {
  std::fprintf(out, "alignas(4) const unsigned char %s[] = {", name);
  for (size_t i = 0; i < b.size(); ++i) std::fprintf(out, "%s%u", i == 0 ? "\n" : (i % 32 == 0 ? ",\n" : ","), b[i]);
  std::fprintf(out, "%s0};\n", b.empty() ? "" : ",");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: gen_cjk_data <poppler data dir> <output.cpp>\n");
    return 2;
  }
  std::string dir = argv[1];
  FILE* out = std::fopen(argv[2], "w");
  if (!out) return 1;
  std::fprintf(out,
               "// Generated at build time from poppler-data; do not edit.\n#include "
               "\"vellith-pdf/fonts/cjk_data.h\"\nnamespace vellith::pdf::cjk_data {\n");
  int missing = 0;
  std::vector<std::pair<const CMapName*, Packed>> packed;
  for (const CMapName& n : kNames) {
    std::string text = read_file(dir + "/cMap/Adobe-" + n.collection + "/" + n.name);
    if (text.empty()) ++missing;
    packed.push_back({&n, pack_cmap(text)});
  }
  for (size_t i = 0; i < packed.size(); ++i)
    emit_bytes(out, ("kCMap" + std::to_string(i)).c_str(), packed[i].second.bytes);
  std::fprintf(out, "const CMapEntry kCMaps[] = {\n");
  // Sorted by name for the lookup.
  std::vector<size_t> order(packed.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return std::string(packed[a].first->name) < packed[b].first->name; });
  for (size_t i : order) {
    const Packed& p = packed[i].second;
    std::fprintf(out, "  {\"%s\", \"%s\", %s%s%s, kCMap%zu, %zu},\n", packed[i].first->name,
                 packed[i].first->collection, p.parent.empty() ? "" : "\"",
                 p.parent.empty() ? "nullptr" : p.parent.c_str(), p.parent.empty() ? "" : "\"", i, p.bytes.size());
  }
  std::fprintf(out, "};\nconst size_t kCMapCount = %zu;\n", packed.size());
  const char* orderings[] = {"Japan1", "Korea1", "GB1", "CNS1", "KR"};
  for (const char* o : orderings) {
    std::vector<uint32_t> cps;
    if (std::string(o) == "KR") {
      cps = read_cid_ucs2_cmap(read_file(dir + "/cMap/Adobe-KR/Adobe-KR-UCS2"));
    } else {
      cps = read_cid_to_unicode(read_file(dir + "/cidToUnicode/Adobe-" + o));
    }
    if (cps.empty()) ++missing;
    emit_bytes(out, (std::string("kOrdering") + o).c_str(), pack_ordering(cps));
    std::fprintf(out, "const size_t kOrdering%sSize = %zu;\n", o, pack_ordering(cps).size());
  }
  std::fprintf(out, "}  // namespace vellith::pdf::cjk_data\n");
  std::fclose(out);
  if (missing)
    std::fprintf(stderr, "gen_cjk_data: %d CJK data files missing under %s (install poppler-data)\n", missing,
                 dir.c_str());
  return 0;
}
