// The field engine draws with the three.js that three-bundle.js put on the
// global `THREE`; it does not carry a copy of its own.
export const THREE = globalThis.THREE;
