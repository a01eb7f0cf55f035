// Preloaded (node --require) into the reference "everything" server when it
// serves Streamable HTTP for the tests: that server listens on every
// interface and on the port in PORT, with no setting for the address. This
// binds every listener that names no host to 127.0.0.1 instead, and writes
// the port it got ("VELTRANE_LISTENING <port>") to standard error, so the
// tests can run it with PORT=0.
"use strict";
const net = require("node:net");

const listen = net.Server.prototype.listen;
net.Server.prototype.listen = function (...args) {
  const first = args[0];
  const isPort =
    typeof first === "number" || (typeof first === "string" && /^\d+$/.test(first));
  if (isPort && typeof args[1] !== "string") args.splice(1, 0, "127.0.0.1");
  if (first !== null && typeof first === "object" && !first.path && !first.host) {
    args[0] = { ...first, host: "127.0.0.1" };
  }
  this.once("listening", () => {
    const address = this.address();
    if (address && typeof address === "object") {
      process.stderr.write(`VELTRANE_LISTENING ${address.port}\n`);
    }
  });
  return listen.apply(this, args);
};
