// The sealed layout against an independent implementation: Node's crypto
// module opens what we seal, and we open what it seals.
#include <gtest/gtest.h>

#include <string>

#include "veltrane/common/sealed.hpp"
#include "veltrane/common/spawn.hpp"

namespace sealed = veltrane::sealed;
namespace process = veltrane::process;
using namespace std::chrono_literals;

namespace {

// Node reads the blob as a 12-byte nonce, then ciphertext, then a 16-byte tag, and opens it with
// key bytes 255 - i. It prints the plaintext, a newline, and then its own seal of "from node: "
// plus that text, in the same layout with a random nonce.
constexpr const char* kScript = R"JS(
const c = require('crypto');
const key = Buffer.alloc(32); for (let i = 0; i < 32; i++) key[i] = 255 - i;
const blob = Buffer.from(process.argv[1], 'base64');
const d = c.createDecipheriv('chacha20-poly1305', key, blob.subarray(0, 12), { authTagLength: 16 });
d.setAuthTag(blob.subarray(blob.length - 16));
const plain = Buffer.concat([d.update(blob.subarray(12, blob.length - 16)), d.final()]).toString('utf8');
const nonce = c.randomBytes(12);
const e = c.createCipheriv('chacha20-poly1305', key, nonce, { authTagLength: 16 });
const ct = Buffer.concat([e.update(Buffer.from('from node: ' + plain, 'utf8')), e.final()]);
process.stdout.write(plain + '\n' + Buffer.concat([nonce, ct, e.getAuthTag()]).toString('base64'));
)JS";

}  // namespace

// The key bytes 255 - i must match the script's key, or neither side can open the other's blob.
TEST(SealedInterop, NodeOpensOursAndWeOpenNodes) {
  sealed::Key key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(255 - i);
  const std::string plain = "sk-live \xE2\x9C\x93 key";
  auto blob = sealed::seal(key, plain);
  ASSERT_TRUE(blob);
  process::SpawnOptions o;
  o.argv = {"node", "-e", kScript, *blob};
  auto out = process::run(o, 20s);
  // Only a failed spawn skips the test; a node that starts but exits with an error fails it.
  if (!out) GTEST_SKIP() << "node is not installed: " << out.error();
  ASSERT_TRUE(out->status.success()) << out->err;
  // The plaintext holds no newline, so the first newline divides Node's two outputs.
  const auto nl = out->out.find('\n');
  ASSERT_NE(nl, std::string::npos);
  EXPECT_EQ(out->out.substr(0, nl), plain);
  auto theirs = sealed::open(key, out->out.substr(nl + 1));
  ASSERT_TRUE(theirs);
  EXPECT_EQ(*theirs, "from node: " + plain);
}
