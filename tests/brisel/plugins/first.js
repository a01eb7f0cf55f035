// The first page script: what the framework's scripts left before it ran.
window.__FIRST_SEEN__ = window.__BRISEL__ ? Object.keys(window.__BRISEL__) : null;
