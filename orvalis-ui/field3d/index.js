// The field engine as the phone page finds it: `window.OVField`, installed
// once, announced with the window event "ovfield-ready".
import { EMITTERS } from './roster.js';
import { Field } from './engine.js';

const OPERATIONS = [
  'setMode', 'setRoster', 'setEvents', 'pushEvent', 'setReplaySeconds', 'setReplayRealtime',
  'play', 'stop', 'setScrub', 'zoomIn', 'zoomOut', 'toggleRotate', 'resetCamera', 'isLaneOn', 'getRoster',
];

let current = null; // the field mounted last

// The handle: every operation answers as the contract says and never throws
// out to the page; a fault inside one is logged and answers nothing.
function handleOf(field) {
  const impl = {
    setMode: (m) => field.setMode(m),
    setRoster: (list) => { field.setRosterList(list); },
    setEvents: (list, options) => { field.setEvents(list, options); },
    pushEvent: (ev) => { field.pushEvent(ev); },
    setReplaySeconds: (s) => field.setReplaySeconds(s),
    setReplayRealtime: (on) => field.setReplayRealtime(on),
    play: () => { field.play(); },
    stop: () => { field.stop(); },
    setScrub: (f) => { field.setScrub(f); },
    zoomIn: () => { field.zoomIn(); },
    zoomOut: () => { field.zoomOut(); },
    toggleRotate: () => field.toggleRotate(),
    resetCamera: () => { field.resetCamera(); },
    isLaneOn: (id) => field.isLaneOn(id),
    getRoster: () => field.getRoster(),
  };
  const handle = {};
  for (const name of OPERATIONS) {
    handle[name] = function (...args) {
      try {
        const v = impl[name](...args);
        return name === 'setMode' ? undefined : v;
      } catch (e) {
        console.warn(`[ovfield] ${name} failed: ${e && e.message}`);
        return undefined;
      }
    };
  }
  Object.defineProperty(handle, '__test', { value: field.testView(), enumerable: false });
  return Object.freeze(handle);
}

function install() {
  if (window.OVField && window.OVField.__field3d) return;
  const OVField = {
    EMITTERS,
    mount(host, callbacks) {
      const field = new Field(host, callbacks);
      current = field;
      return handleOf(field);
    },
    activeEmitters() {
      if (current) return current.emitters();
      return EMITTERS.map((e) => ({ lane: e.lane, hex: e.hex, position: null, model: null }));
    },
  };
  Object.defineProperty(OVField, '__field3d', { value: true });
  window.OVField = OVField;
  window.dispatchEvent(new Event('ovfield-ready'));
}

install();
