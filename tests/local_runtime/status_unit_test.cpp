// The reduction of the daemon's status document to the page's record, and
// the record's member order.
#include "local_runtime/status.hpp"

#include <gtest/gtest.h>

#include <string>

#include "veltrane/common/json.hpp"

using veltrane::dump_json;
using veltrane::Err;
using veltrane::json;
using veltrane::Result;
using veltrane::local_runtime::reduce_status;
using veltrane::local_runtime::to_json;

namespace {

// Runs the reduction and its serialisation together and returns compact JSON text, so each
// expectation checks the values and also the record's member order, from available through error.
std::string reduced(const Result<json>& reply) { return dump_json(to_json(reduce_status(reply))); }

// Each row's document takes the success path. The rows show these rules. pid comes from the first
// lane whose state is exactly "ready" and whose pid is a whole non-negative number. modelCount is
// the length of the lanes array, whatever its entries are. healthy follows running. backend and
// modelsDir fall back to "cuda" and "/var/lib/veltrane/models" unless they are strings. port is
// 11435 in every row.
TEST(ReduceStatus, DocumentsGiveTheRecordInItsOrder) {
  // One case: a label for the failure trace, the daemon document as JSON text, and the expected
  // record as compact JSON.
  const struct {
    const char* name;
    const char* document;
    const char* expected;
  } rows[] = {
      {"no lanes", R"({"running":true,"backend":"vulkan","models_dir":"/m"})",
       R"({"available":true,"running":true,"healthy":true,"port":11435,"pid":null,"backend":"vulkan",)"
       R"("modelsDir":"/m","binaryPath":null,"modelCount":0,"error":null})"},
      {"first ready lane with a pid",
       R"({"running":true,"lanes":[{"state":"starting","pid":10},{"state":"ready"},{"state":"ready","pid":4242},)"
       R"({"state":"ready","pid":7}]})",
       R"({"available":true,"running":true,"healthy":true,"port":11435,"pid":4242,"backend":"cuda",)"
       R"("modelsDir":"/var/lib/veltrane/models","binaryPath":null,"modelCount":4,"error":null})"},
      {"pids that are not whole non-negative numbers are skipped",
       R"({"lanes":[{"state":"ready","pid":-1},{"state":"ready","pid":12.0},{"state":"ready","pid":1e3},)"
       R"({"state":"ready","pid":"5"},{"state":"Ready","pid":6}]})",
       R"({"available":true,"running":false,"healthy":false,"port":11435,"pid":null,"backend":"cuda",)"
       R"("modelsDir":"/var/lib/veltrane/models","binaryPath":null,"modelCount":5,"error":null})"},
      {"a pid past 32 bits keeps its low bits", R"({"lanes":[{"state":"ready","pid":4294967297}]})",
       R"({"available":true,"running":false,"healthy":false,"port":11435,"pid":1,"backend":"cuda",)"
       R"("modelsDir":"/var/lib/veltrane/models","binaryPath":null,"modelCount":1,"error":null})"},
      {"last errors joined in lane order",
       R"({"lanes":[{"last_error":"A"},{"last_error":null},{"last_error":""},{"last_error":3},{"last_error":"B"}]})",
       R"({"available":true,"running":false,"healthy":false,"port":11435,"pid":null,"backend":"cuda",)"
       R"("modelsDir":"/var/lib/veltrane/models","binaryPath":null,"modelCount":5,"error":"A |  | B"})"},
      {"running as text or number reads false", R"({"running":"true","backend":5,"models_dir":7})",
       R"({"available":true,"running":false,"healthy":false,"port":11435,"pid":null,"backend":"cuda",)"
       R"("modelsDir":"/var/lib/veltrane/models","binaryPath":null,"modelCount":0,"error":null})"},
      {"running 1 reads false, empty backend kept", R"({"running":1,"backend":"","models_dir":""})",
       R"({"available":true,"running":false,"healthy":false,"port":11435,"pid":null,"backend":"",)"
       R"("modelsDir":"","binaryPath":null,"modelCount":0,"error":null})"},
      {"lanes not an array", R"({"running":true,"lanes":{"a":{"state":"ready","pid":1}}})",
       R"({"available":true,"running":true,"healthy":true,"port":11435,"pid":null,"backend":"cuda",)"
       R"("modelsDir":"/var/lib/veltrane/models","binaryPath":null,"modelCount":0,"error":null})"},
      {"not an object", R"([1,2,3])",
       R"({"available":true,"running":false,"healthy":false,"port":11435,"pid":null,"backend":"cuda",)"
       R"("modelsDir":"/var/lib/veltrane/models","binaryPath":null,"modelCount":0,"error":null})"},
      {"null", "null",
       R"({"available":true,"running":false,"healthy":false,"port":11435,"pid":null,"backend":"cuda",)"
       R"("modelsDir":"/var/lib/veltrane/models","binaryPath":null,"modelCount":0,"error":null})"},
      {"lanes that are not objects count", R"({"lanes":[1,"x",null]})",
       R"({"available":true,"running":false,"healthy":false,"port":11435,"pid":null,"backend":"cuda",)"
       R"("modelsDir":"/var/lib/veltrane/models","binaryPath":null,"modelCount":3,"error":null})"},
  };
  // In row two the starting lane's pid 10 is passed over, and so is the ready lane without a pid,
  // so 4242 wins and the later 7 is ignored. In row four, 4294967297 is 2^32 + 1, so its low 32
  // bits give pid 1.
  for (const auto& row : rows) {
    // Labels any failure with the row's name, so that a mismatch inside the loop can be traced to
    // its case.
    SCOPED_TRACE(row.name);
    // Every document here is valid JSON, so parsing succeeds and only the reduction is under test.
    // In the last-error row, "A", "" and "B" are kept while null and 3 are dropped. Joining the
    // kept strings with " | " gives "A |  | B", with a doubled space for the empty one.
    EXPECT_EQ(reduced(json::parse(row.document)), row.expected);
  }
}

// The failure path: available is false, modelsDir becomes "" rather than the default path, backend
// still reads "cuda", and the error text is copied into error unchanged.
TEST(ReduceStatus, FailureGivesUnavailableWithTheErrorText) {
  // The expected text is split with the x delimiter because the error ends in ")" followed by a
  // quote, which would close a plain R"(...)" literal too early.
  EXPECT_EQ(reduced(Err{"veltraned_unreachable: sudo systemctl start veltraned (No such file or directory (os "
                        "error 2))"}),
            R"({"available":false,"running":false,"healthy":false,"port":11435,"pid":null,"backend":"cuda",)"
            R"("modelsDir":"","binaryPath":null,"modelCount":0,)"
            R"x("error":"veltraned_unreachable: sudo systemctl start veltraned )x"
            R"x((No such file or directory (os error 2))"})x");
  // Even an empty error text gives "error":"" and not null, so a failure is told apart by the Err
  // itself and not by its text.
  EXPECT_EQ(reduced(Err{""}),
            R"({"available":false,"running":false,"healthy":false,"port":11435,"pid":null,"backend":"cuda",)"
            R"("modelsDir":"","binaryPath":null,"modelCount":0,"error":""})");
}

}  // namespace
