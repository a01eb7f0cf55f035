// The unity units' name check: which pairs of files it holds apart, and
// what it does not take for a declaration.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { clashes } from './unity-names.mjs';

const file = (name, text) => ({ file: name, text });
const names = (files) => clashes(files).map((c) => c.name).sort();

test('names two files of one program declare where one can reach the other', () => {
  const rows = [
    {
      what: 'an overload in the same anonymous namespace',
      a: 'namespace v { namespace {\nstd::string component(const std::string& id, const std::string& more = "") { return id; }\n} }',
      b: 'namespace v { namespace {\nstd::string component(const std::string& id) { return id; }\n} }',
      want: ['component'],
    },
    {
      what: 'a function of an outer namespace beside one of a namespace inside it',
      a: 'namespace v { namespace {\nint read_ok(Manifest m) { return 1; }\n} }',
      b: 'namespace v::b_test {\nint read_ok(Manifest m) { return 2; }\n}',
      want: ['read_ok'],
    },
    {
      what: 'a type and a constant of an outer namespace: hidden by the inner ones',
      a: 'namespace v { namespace {\nusing Ids = std::vector<int>;\nconstexpr std::uint64_t MiB = 1 << 20;\nstruct Answer { int x; };\n} }',
      b: 'namespace v::b_test {\nusing Ids = std::vector<long>;\nconstexpr int MiB = 1;\nstruct Answer { int y; };\n}',
      want: [],
    },
    {
      what: 'namespaces side by side',
      a: 'namespace v::a_test {\nint helper(int) { return 1; }\n}',
      b: 'namespace v::b_test {\nint helper(long) { return 2; }\n}',
      want: [],
    },
    {
      what: 'the global namespace holds every other',
      a: 'int dechunk(std::string s);',
      b: 'namespace v::b_test { int dechunk(std::string s) { return 0; } }',
      want: ['dechunk'],
    },
    {
      what: 'a macro reaches every later file',
      a: '#define EXPECT_READY(x) EXPECT_TRUE(x)\nnamespace a {}',
      b: '#define EXPECT_READY(x) \\\n  EXPECT_TRUE((x).ready())\nnamespace b {}',
      want: ['EXPECT_READY'],
    },
    {
      what: 'a variable with a braced initializer and an unscoped enum',
      a: 'namespace {\nconst std::vector<Row> kRows = { {1, 2}, {3, 4} };\nenum Mode { fast, slow };\n}',
      b: 'namespace {\nconst Row kRows[] = { {1, 2} };\nenum class Speed { fast, slow };\nint slow(int);\n}',
      want: ['kRows', 'slow'],
    },
  ];
  for (const row of rows) {
    assert.deepEqual(names([file('a.cpp', row.a), file('b.cpp', row.b)]), row.want, row.what);
  }
});

test('what is not a declaration of the namespace', () => {
  const a = [
    'namespace v { namespace {',
    'struct Fixture : ::testing::Test {',
    '  void helper() {}',
    '  int count = 0;',
    '};',
    'TEST_F(Fixture, Works) {',
    '  auto lambda = [](int x) { return x; };',
    '  const std::string text = R"({"helper": "} { int helper() {"})";',
    '  // int helper();',
    '  /* int helper(); */',
    '  EXPECT_EQ(lambda(1\'000), 1000);',
    '}',
    'INSTANTIATE_TEST_SUITE_P(All, Fixture, ::testing::Values(1, 2));',
    'void Fixture2::helper() {}',
    'std::ostream& operator<<(std::ostream& o, const Row& r) { return o; }',
    'void PrintTo(const Row& r, std::ostream* o) {}',
    '} }',
  ].join('\n');
  const b = [
    'namespace v { namespace {',
    'int helper() { return 1; }',
    'int count() { return 2; }',
    'int lambda = 3, text = 4;',
    'std::ostream& operator<<(std::ostream& o, const Other& r) { return o; }',
    'void PrintTo(const Other& r, std::ostream* o) {}',
    '} }',
  ].join('\n');
  assert.deepEqual(names([file('a.cpp', a), file('b.cpp', b)]), []);
  // The one file twice is not a clash with itself.
  assert.deepEqual(names([file('b.cpp', b)]), []);
});

test("a library's functions that its headers declare are overloads by design; a file's own name that meets one is not", () => {
  const header = 'namespace v {\nstruct A {};\nstruct B {};\nordered_json to_json(const A& a);\nordered_json to_json(const B& b);\nint run(const A& a);\n}';
  const rows = [
    {
      what: 'two files defining the overloads a header declares',
      a: 'namespace v {\nordered_json to_json(const A& a) { return {}; }\n}',
      b: 'namespace v {\nordered_json to_json(const B& b) { return {}; }\n}',
      want: [],
    },
    {
      what: "a file's own helper of the header's function's name",
      a: 'namespace v {\nint run(const A& a) { return 1; }\n}',
      b: 'namespace v { namespace {\nint run(int x) { return x; }\n} }',
      want: ['run'],
    },
    {
      what: "a file's own static helper of the header's function's name, behind an attribute",
      a: 'namespace v {\nint run(const A& a) { return 1; }\n}',
      b: 'namespace v {\n[[nodiscard]] static int run(const A& a, int x) { return x; }\n}',
      want: ['run'],
    },
    {
      what: 'the same name in another namespace than the header says',
      a: 'namespace v {\nordered_json to_json(const A& a) { return {}; }\n}',
      b: 'namespace w {\nordered_json to_json(const B& b) { return {}; }\n}',
      want: [],
    },
    {
      what: 'a type of the name a header gives a function is a clash still',
      a: 'namespace v {\nint run(const A& a) { return 1; }\n}',
      b: 'namespace v {\nstruct run { int x; };\n}',
      want: ['run'],
    },
  ];
  for (const { what, a, b, want } of rows) {
    const found = [...new Set(clashes([file('a.cpp', a), file('b.cpp', b)], [header]).map((c) => c.name))].sort();
    assert.deepEqual(found, want, what);
  }
  // Without the header, the overloads are a clash.
  assert.deepEqual(names([file('a.cpp', rows[0].a), file('b.cpp', rows[0].b)]), ['to_json']);
});

test("a file's own overload of a function a header declares meets the header's, which any file may call", () => {
  const header = { file: 'answer.hpp', text: 'namespace v {\ninline Answer answer_of(Result<json> reply) { return {}; }\n}' };
  const own = 'namespace v { namespace {\nAnswer answer_of(Result<ChatResult> result) { return {}; }\n} }';
  const found = clashes([file('chat.cpp', own), file('settings.cpp', 'namespace v {\nAnswer post() { return answer_of(admin()); }\n}')], [header]);
  assert.deepEqual(found.map((c) => [c.name, c.first.file, c.second.file]), [['answer_of', 'answer.hpp', 'chat.cpp']]);
  // A file that defines the header's own function is no clash with it.
  assert.deepEqual(clashes([file('answer.cpp', 'namespace v {\nAnswer answer_of(Result<json> reply) { return {}; }\n}')], [header]), []);
});
