#pragma once
// The dispatcher of the application's own commands (the `rt_…` names) and
// its table of 61 commands.
//
// `invoke_handler` is installed in the shell and called on the main thread
// with each command call:
// - a name of the table (compared byte for byte) is taken and the function
//   returns true. An inline or sync command has been answered when it
//   returns; an async command runs as a task of the application's pool
//   (`AppHandle::spawn`), which reads the arguments, runs the body and
//   answers, so an argument error of an async command is that task's answer;
// - any other name is left alone and the function returns false; the shell
//   then answers "Command {name} not found".
//
// Every call taken is answered exactly once: a value, the body's error
// string, an argument error ("invalid args …"), or, when a body throws, an
// "internal_error: …" string. Bodies that this build does not hold yet still
// read their arguments as the table says and then answer a "not_built: …"
// error. The managed `RuntimeState` is reached through `app.state<>()`.
#include <brisel/app.hpp>
#include <brisel/invoke.hpp>

namespace veltrane::runtime {

bool invoke_handler(brisel::Invoke& call, brisel::AppHandle& app);

}  // namespace veltrane::runtime
