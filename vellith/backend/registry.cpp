/*
 * Maps an input format to the function that reads it. Two constant tables pair formats with route
 * functions, and find_backend searches them one after the other and returns the matching row. The
 * split between the tables concerns source layout only, so a new format may go in either. Several
 * formats can share one route, as odt, ods and odp do, and that function then has to serve them
 * all. The tables hold no mutable state, so lookups need no setup and may run in any order.
 */
#include "vellith/backend/registry.h"

#include <array>

#include "vellith/backend/abiword/abiword.h"
#include "vellith/backend/afp/afp.h"
#include "vellith/backend/asciidoc/asciidoc.h"
#include "vellith/backend/boxnote/boxnote.h"
#include "vellith/backend/calendar/calendar.h"
#include "vellith/backend/cgm/cgm.h"
#include "vellith/backend/doc/doc.h"
#include "vellith/backend/doclang/doclang.h"
#include "vellith/backend/doctags/doctags.h"
#include "vellith/backend/docx/docx.h"
#include "vellith/backend/ebcdic/ebcdic.h"
#include "vellith/backend/feed/feed.h"
#include "vellith/backend/html.h"
#include "vellith/backend/hwp/hwp.h"
#include "vellith/backend/iwork/iwork.h"
#include "vellith/backend/jats/jats.h"
#include "vellith/backend/json_doc/json_doc.h"
#include "vellith/backend/lwp/lwp.h"
#include "vellith/backend/macwp/macwp.h"
#include "vellith/backend/mail/email.h"
#include "vellith/backend/markdown/markdown.h"
#include "vellith/backend/mediawiki/mediawiki.h"
#include "vellith/backend/odf/route.h"
#include "vellith/backend/palmdoc/palmdoc.h"
#include "vellith/backend/ppt/ppt.h"
#include "vellith/backend/pptx/pptx.h"
#include "vellith/backend/prn/prn.h"
#include "vellith/backend/ris/ris.h"
#include "vellith/backend/rtf/rtf.h"
#include "vellith/backend/sheets/csv.h"
#include "vellith/backend/sheets/interchange.h"
#include "vellith/backend/sheets/lotus.h"
#include "vellith/backend/sheets/quattro.h"
#include "vellith/backend/sheets/xls.h"
#include "vellith/backend/sheets/xlsx.h"
#include "vellith/backend/staroffice5/staroffice5.h"
#include "vellith/backend/t602/t602.h"
#include "vellith/backend/uspto/uspto.h"
#include "vellith/backend/visio/visio.h"
#include "vellith/backend/webvtt/webvtt.h"
#include "vellith/backend/wordperfect/wordperfect.h"
#include "vellith/backend/works/works.h"
#include "vellith/backend/xbrl/xbrl.h"

namespace vellith {

namespace {
// Formats missing here answer "no backend implemented yet for format '...'".
constexpr BackendRow kRows[] = {
    {InputFormat::text, &route_text},       {InputFormat::xml, &route_xml},
    {InputFormat::audio, &route_media},     {InputFormat::video, &route_media},
    {InputFormat::plugin, &route_plugin},   {InputFormat::pdf, &route_pdf},
    {InputFormat::image, &route_pipeline},  {InputFormat::mets_gbs, &route_pipeline},
    {InputFormat::svg, &route_svg},         {InputFormat::djvu, &route_djvu},
    {InputFormat::html, &route_html},       {InputFormat::epub, &route_epub},
    {InputFormat::mhtml, &route_mhtml},     {InputFormat::latex, &route_latex},
    {InputFormat::md, &route_markdown},     {InputFormat::vtt, &route_webvtt},
    {InputFormat::odt, &route_odf},         {InputFormat::ods, &route_odf},
    {InputFormat::odp, &route_odf},         {InputFormat::asciidoc, &route_asciidoc},
    {InputFormat::docx, &route_docx},       {InputFormat::afp, &route_afp},
    {InputFormat::xlsx, &route_xlsx},       {InputFormat::csv, &route_csv},
    {InputFormat::xls, &route_xls},         {InputFormat::dbf, &route_interchange},
    {InputFormat::dif, &route_interchange}, {InputFormat::sylk, &route_interchange},
    {InputFormat::cgm, &route_cgm},         {InputFormat::ebc, &route_ebcdic},
    {InputFormat::lotus, &route_lotus},     {InputFormat::quattro, &route_quattro},
    {InputFormat::pptx, &route_pptx},       {InputFormat::visio, &route_visio},
    {InputFormat::doc, &route_doc},         {InputFormat::ipynb, &route_ipynb},
    {InputFormat::jsonl, &route_jsonl},     {InputFormat::doctags, &route_doctags},
};
// Rows whose names are too long for the columns above.
constexpr BackendRow kLongRows[] = {
    {InputFormat::json_vellith, &route_json_vellith},
    {InputFormat::boxnote, &route_boxnote},
    {InputFormat::xml_doclang, &route_doclang},
    {InputFormat::dclx, &route_doclang},
    {InputFormat::doc, &route_doc},
    {InputFormat::ppt, &route_ppt},
    {InputFormat::calendar, &route_calendar},
    {InputFormat::email, &route_email},
    {InputFormat::xml_jats, &route_jats},
    {InputFormat::feed, &route_feed},
    {InputFormat::mediawiki, &route_mediawiki},
    {InputFormat::xml_uspto, &route_uspto},
    {InputFormat::xml_ris, &route_ris},
    {InputFormat::xml_xbrl, &route_xbrl},
    {InputFormat::rtf, &route_rtf},
    {InputFormat::abiword, &route_abiword},
    {InputFormat::pages, &route_iwork},
    {InputFormat::numbers, &route_iwork},
    {InputFormat::key, &route_iwork},
    {InputFormat::t602, &route_t602},
    {InputFormat::prn, &route_prn},
    {InputFormat::palmdoc, &route_palmdoc},
    {InputFormat::works, &route_works},
    {InputFormat::wordperfect, &route_wordperfect},
    {InputFormat::staroffice5, &route_staroffice5},
    {InputFormat::lwp, &route_lwp},
    {InputFormat::hwp, &route_hwp},
    {InputFormat::mac_wp, &route_mac_wp},
};
}  // namespace

// Returns a pointer into a constant table, so the row lives as long as the program and the caller
// must not free it. For prn the first loop finds nothing and the second returns the row holding
// route_prn.
const BackendRow* find_backend(InputFormat f) {
  // The loop variable has to be a reference: its address is returned, and the address of a copy
  // would dangle once the loop moved on. The scan is linear, and the first match wins.
  for (const auto& r : kRows)
    if (r.format == f) return &r;
  // Reached only when the first table has no row for the format. A format with a row in both
  // tables is therefore answered from the first, and that is the row to edit when its route
  // changes.
  for (const auto& r : kLongRows)
    if (r.format == f) return &r;
  // Null is the normal answer for a format without a row, not a failure of the lookup, so callers
  // must test the result before using it.
  return nullptr;
}

}  // namespace vellith
