// The build-time packer: HTML preparation, script hashes, Brotli round trips
// and the generated table.
#include "brisel/pack.hpp"

#include <gtest/gtest.h>

#include <brotli/decode.h>

#include <random>

#include "brisel/assets.hpp"

namespace alias_assets {
// The last PackAlias test calls this to read the table packed during the build.
brisel::AssetTable table();  // packed at build time with one alias
}  // namespace alias_assets

namespace {

using brisel::pack::prepare_html;
using brisel::pack::sha256_source;

// Decompresses into a buffer of exactly the recorded size. n goes in as the capacity and comes
// back as the bytes written, and the resize trims to that. A decode failure is recorded as a test
// failure, and the caller's comparison then fails as well.
std::string brotli_decode(const std::vector<unsigned char>& body, std::size_t size) {
  std::string out(size, '\0');
  std::size_t n = size;
  EXPECT_EQ(BrotliDecoderDecompress(body.size(), body.data(), &n, reinterpret_cast<uint8_t*>(out.data())),
            BROTLI_DECODER_RESULT_SUCCESS);
  out.resize(n);
  return out;
}

// The hash a browser lists for an inline script: SHA-256 of its exact text,
// Base64. The first row is the example the CSP standard gives; the others
// were taken from the standard's algorithm over UTF-8 bytes.
TEST(PackHash, MatchesTheBrowsersHashOfTheScriptText) {
  EXPECT_EQ(sha256_source("alert('Hello, world.');"), "'sha256-qznLcsROx4GACP2dm0UCKCzCG+HiZ1guq6ZZDob/Tng='");
  EXPECT_EQ(sha256_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(sha256_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  // 53 characters: "'sha256-", 44 of Base64, "'".
  EXPECT_EQ(sha256_source("x").size(), 53u);
}

TEST(PackHtml, HashesEveryInlineScriptInDocumentOrder) {
  const std::string html =
      "<!doctype html><html><head>\n"
      "<script type=\"importmap\">{\"imports\":{\"a\":\"/a.js\"}}</script>\n"
      "<script src=\"/js/app.js\"></script>\n"
      "<script id=\"ov-feature-manifest\" type=\"application/json\">{\"x\":1}</script>\n"
      "<script></script>\n"
      "<SCRIPT>let s = '</scr' + 'ipt>';</SCRIPT >\n"
      "<!-- <script>not a script</script> -->\n"
      "</head></html>\n";
  auto page = prepare_html(html);
  // Three hashes from six script tags. The src script and the empty script give no hash, and the
  // tag inside the HTML comment is not an element. The JSON types are hashed like any inline
  // script. The upper-case element's text runs past the split '</scr' + 'ipt>' string to the real
  // closing tag, which has a space before its >.
  ASSERT_EQ(page.script_hashes.size(), 3u);
  EXPECT_EQ(page.script_hashes[0], sha256_source("{\"imports\":{\"a\":\"/a.js\"}}"));
  EXPECT_EQ(page.script_hashes[1], sha256_source("{\"x\":1}"));
  EXPECT_EQ(page.script_hashes[2], sha256_source("let s = '</scr' + 'ipt>';"));
  EXPECT_EQ(page.text, html);  // no style element: stored unchanged
}

// The nonce attribute goes right after the tag name, before any other attribute. A > inside a
// quoted attribute does not end the tag, and '<style>' inside CSS text is not a new element. A
// placeholder already present is not added twice, and <styles> and <link> are left alone.
TEST(PackHtml, PutsTheStyleNoncePlaceholderOnEveryStyleElement) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"<style>a{}</style>", "<style nonce=\"__BRISEL_STYLE_NONCE__\">a{}</style>"},
      {"<STYLE media=\"x > y\">b{}</STYLE>", "<STYLE nonce=\"__BRISEL_STYLE_NONCE__\" media=\"x > y\">b{}</STYLE>"},
      {"<style>p{content:'<style>'}</style><style></style>",
       "<style nonce=\"__BRISEL_STYLE_NONCE__\">p{content:'<style>'}</style><style "
       "nonce=\"__BRISEL_STYLE_NONCE__\"></style>"},
      {"<style nonce=\"__BRISEL_STYLE_NONCE__\">c{}</style>", "<style nonce=\"__BRISEL_STYLE_NONCE__\">c{}</style>"},
      {"<styles>not one</styles>", "<styles>not one</styles>"},
      {"<link rel=stylesheet href=a.css>", "<link rel=stylesheet href=a.css>"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.in);
    auto page = prepare_html(row.in);
    EXPECT_EQ(page.text, row.out);
    // None of the rows has a script, so the hash list stays empty.
    EXPECT_TRUE(page.script_hashes.empty());
  }
}

// The HTML parser turns CR LF and a lone CR into LF before it reads a
// script's text, so the hash must be over the normalised text, and the page
// is stored normalised.
TEST(PackHtml, NormalisesLineBreaksSoHashesMatchWhatTheWebViewReads) {
  auto page = prepare_html("<script>\r\nvar a = 1;\rvar b = 2;\r\n</script>\r\n");
  EXPECT_EQ(page.text, "<script>\nvar a = 1;\nvar b = 2;\n</script>\n");
  ASSERT_EQ(page.script_hashes.size(), 1u);
  EXPECT_EQ(page.script_hashes[0], sha256_source("\nvar a = 1;\nvar b = 2;\n"));
}

TEST(PackHtml, SurvivesTruncatedMarkup) {
  // Each input stops inside a tag, an attribute, a comment or an element. The margin of 40 leaves
  // room for one inserted nonce attribute, which is 31 characters: 8 for ` nonce="`, 22 for the
  // placeholder and 1 for the closing quote.
  for (std::string html : {"<", "<script", "<script>", "<style", "<style>x", "<!--", "<a href='", "</"}) {
    SCOPED_TRACE(html);
    auto page = prepare_html(html);
    EXPECT_LE(page.text.size(), html.size() + 40);
  }
}

TEST(Pack, EveryFileRoundTripsThroughBrotliByteForByte) {
  // The fixed seed gives the same bytes on every run. Random bytes hardly compress, so these
  // bodies come out about as large as their input.
  std::mt19937 rng(7);
  std::string binary(70000, '\0');
  for (auto& c : binary) c = static_cast<char>(rng());
  std::string text;
  // 5000 near-identical lines compress well; the check further down asks for better than 4 to 1.
  for (int i = 0; i < 5000; ++i) text += "function f" + std::to_string(i) + "() { return " + std::to_string(i) + "; }\n";
  // The empty file, the CR LF in the CSS and the invalid UTF-8 must all come back byte for byte.
  // Only pages get their line breaks normalised; other files do not.
  const std::vector<brisel::pack::SourceFile> files = {
      {"/js/app.js", text},
      {"/fonts/x.woff2", "wOF2" + binary},
      {"/empty.txt", ""},
      {"/css/app.css", "body { color: red; }\r\n"},
      {"/data/blob.bin", binary},
      {"/LICENSE", "MIT \xe2\x80\x94 \xff\xfe invalid UTF-8 kept\r\n"},
  };
  auto table = brisel::pack::pack(files);
  // The table keeps the input order, with one entry per file.
  ASSERT_EQ(table.files.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].key);
    EXPECT_EQ(table.files[i].key, files[i].key);
    EXPECT_EQ(brotli_decode(table.files[i].brotli, table.files[i].size), files[i].bytes);
  }
  EXPECT_LT(table.files[0].brotli.size(), text.size() / 4);
  // Only /js/app.js ends in .js, so there is one global hash, taken over the raw text. With no
  // .html key there are no page hashes.
  ASSERT_EQ(table.global_hashes.size(), 1u);
  EXPECT_EQ(table.global_hashes[0], sha256_source(text));
  EXPECT_TRUE(table.page_hashes.empty());
}

TEST(Pack, GlobalHashesForEveryScriptFileAndPageHashesForEveryPage) {
  // The .js and .mjs files give global hashes in input order, while .json and .js.map give none.
  // Every .html key gets a page entry, even one without an inline script, and the src script adds
  // nothing.
  auto table = brisel::pack::pack({
      {"/index.html", "<script>one()</script><script src=x.js></script>"},
      {"/a.js", "a"},
      {"/m/b.mjs", "b"},
      {"/c.json", "{}"},
      {"/sub/index.html", "<p>no script</p>"},
      {"/not.js.map", "{}"},
  });
  EXPECT_EQ(table.global_hashes, (std::vector<std::string>{sha256_source("a"), sha256_source("b")}));
  ASSERT_EQ(table.page_hashes.size(), 2u);
  EXPECT_EQ(table.page_hashes[0].first, "/index.html");
  EXPECT_EQ(table.page_hashes[0].second, std::vector<std::string>{sha256_source("one()")});
  EXPECT_EQ(table.page_hashes[1].first, "/sub/index.html");
  EXPECT_TRUE(table.page_hashes[1].second.empty());
}

TEST(AssetTable, RunTimePackingGivesTheSameTableAsTheBuild) {
  // A key added without a leading slash is stored with one, so "index.html" becomes "/index.html".
  // The page also passes through prepare_html, so get returns the nonce-marked text.
  brisel::AssetTable table;
  const std::string page = "<style>p{}</style><script>go()</script>";
  const std::string script = "console.log(1)";
  table.add("index.html", std::span(reinterpret_cast<const unsigned char*>(page.data()), page.size()));
  table.add("/js/a.js", std::span(reinterpret_cast<const unsigned char*>(script.data()), script.size()));
  EXPECT_TRUE(table.contains("/index.html"));
  EXPECT_FALSE(table.contains("index.html"));
  EXPECT_EQ(table.get("/index.html"), prepare_html(page).text);
  EXPECT_EQ(table.get("/js/a.js"), script);
  EXPECT_EQ(table.get("/nope"), std::nullopt);
  // A page gets the global hashes first and then its own. A non-page key gets only the global
  // ones, which here is 1.
  auto hashes = table.csp_hashes("/index.html");
  ASSERT_EQ(hashes.size(), 2u);
  EXPECT_EQ(hashes[0].source, sha256_source(script));  // global first
  EXPECT_EQ(hashes[1].source, sha256_source("go()"));  // then the page's own
  EXPECT_EQ(table.csp_hashes("/js/a.js").size(), 1u);
}

TEST(AssetTable, ABodyThatDoesNotDecompressToItsSizeIsNotFound) {
  // get decodes the body and answers nullopt unless the output is exactly the recorded size.
  // "hello" is 5 bytes, so the records of 4 and 6 are both refused.
  static const unsigned char kGarbage[] = {1, 2, 3, 4, 5};
  auto good = brisel::pack::compress("hello");
  // Held in static storage, like kGarbage, so the bytes given to add_packed last as long as the
  // table.
  static std::vector<unsigned char> keep;
  keep = good;
  brisel::AssetTable table;
  table.add_packed("/garbage", kGarbage, 5);
  table.add_packed("/short", keep, 4);   // decodes to more than recorded
  table.add_packed("/long", keep, 6);    // decodes to less than recorded
  table.add_packed("/right", keep, 5);
  EXPECT_EQ(table.get("/garbage"), std::nullopt);
  EXPECT_EQ(table.get("/short"), std::nullopt);
  EXPECT_EQ(table.get("/long"), std::nullopt);
  EXPECT_EQ(table.get("/right"), "hello");
}

TEST(Pack, EmitsCompilableSourceNamingEveryKeyAndHash) {
  // The second key holds quotes and a ?, which the emitted C++ string literal has to escape.
  auto table = brisel::pack::pack({{"/index.html", "<script>x()</script>"}, {"/a \"q\"?.js", "y"}});
  std::string src = brisel::pack::emit_cpp(table, "my::ns", "table");
  EXPECT_NE(src.find("namespace my::ns {"), std::string::npos);
  EXPECT_NE(src.find("brisel::AssetTable table() {"), std::string::npos);
  EXPECT_NE(src.find("table.add_packed(\"/index.html\""), std::string::npos);
  // The ? is written as the octal escape \077, which also keeps two ? in a row from being read as
  // a trigraph.
  EXPECT_NE(src.find("\"/a \\\"q\\\"\\077.js\""), std::string::npos);
  EXPECT_NE(src.find(sha256_source("x()")), std::string::npos);
  EXPECT_NE(src.find(sha256_source("y")), std::string::npos);
}

TEST(PackAlias, ServesTheStoredBodyOfItsFileUnderASecondKey) {
  // The alias pairs the new key /c.woff2 with the listed /a.woff2. Only one compressed body is
  // stored, and both add_packed lines name kBody0 with the size 4 of "font".
  auto table = brisel::pack::pack({{"/a.woff2", "font"}, {"/b.css", "x{}"}}, {{"/c.woff2", "/a.woff2"}});
  ASSERT_EQ(table.files.size(), 2u);  // one body for two keys
  std::string src = brisel::pack::emit_cpp(table, "ns", "table");
  EXPECT_NE(src.find("table.add_packed(\"/a.woff2\", kBody0, 4);"), std::string::npos) << src;
  EXPECT_NE(src.find("table.add_packed(\"/c.woff2\", kBody0, 4);"), std::string::npos) << src;
}

TEST(PackAlias, RefusesAnAliasOfAnUnlistedFileOrATakenKey) {
  const std::vector<brisel::pack::SourceFile> files = {{"/a.woff2", "font"}};
  // The rows give an alias of an unlisted file, an alias whose key is already a file's key, and
  // the same alias key twice. Each of them must throw.
  const std::vector<std::vector<brisel::pack::Alias>> refused = {
      {{"/c.woff2", "/missing.woff2"}},
      {{"/a.woff2", "/a.woff2"}},
      {{"/c.woff2", "/a.woff2"}, {"/c.woff2", "/a.woff2"}},
  };
  for (const auto& aliases : refused) {
    EXPECT_THROW(brisel::pack::pack(files, aliases), std::runtime_error) << aliases.front().key;
  }
}

// A table the build packed with an alias (tests/brisel/CMakeLists.txt).
TEST(PackAlias, TheBuiltTableAnswersTheAliasWithTheFilesBytes) {
  brisel::AssetTable table = alias_assets::table();
  ASSERT_TRUE(table.contains("/style.css"));
  ASSERT_TRUE(table.contains("/copy/style.css"));
  EXPECT_EQ(table.get("/copy/style.css"), table.get("/style.css"));
  // The data pointers are equal, so the alias serves the very same stored compressed bytes, not a
  // second copy.
  EXPECT_EQ(table.compressed("/copy/style.css").data(), table.compressed("/style.css").data());
}

}  // namespace
