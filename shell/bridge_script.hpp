#pragma once
// The page's side of the bridge, injected before the page's own scripts:
//   window.__TARVEX__.invoke(name, args) -> Promise: the JSON answer, or a rejection with
//     the failure text as a plain string;
//   window.__TARVEX__.listen(event, handler) -> Promise of the unlisten function; the
//     handler receives { event, id, payload };
//   window.__TARVEX__.unlisten(event, id).
// The core delivers events by calling __dispatch(event, payload).
namespace tarvex::shell {

inline constexpr char bridge_handler_name[] = "tarvex";

inline constexpr char bridge_script[] = R"JS((() => {
  'use strict';
  if (window.__TARVEX__) return;
  const handler = window.webkit.messageHandlers.tarvex;
  const listeners = new Map();
  let nextId = 1;

  function invoke(name, args) {
    let message;
    try {
      const plain = args === undefined || args === null ? {} : JSON.parse(JSON.stringify(args));
      message = { name: String(name), args: plain };
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    return handler.postMessage(message).then(
      (answer) => (answer && answer.ok === true)
        ? answer.value
        : Promise.reject(answer && typeof answer.error === 'string' ? answer.error : 'invalid answer from the core'),
      (e) => Promise.reject(String(e && e.message ? e.message : e)));
  }

  function unlisten(event, id) {
    const set = listeners.get(event);
    if (set) set.delete(id);
  }

  function listen(event, callback) {
    if (typeof callback !== 'function') return Promise.reject('listen needs a function');
    const id = nextId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, callback);
    return Promise.resolve(() => unlisten(event, id));
  }

  function dispatch(event, payload) {
    const set = listeners.get(event);
    if (!set) return;
    for (const [id, callback] of [...set]) {
      try { callback({ event, id, payload }); } catch (e) { setTimeout(() => { throw e; }); }
    }
  }

  Object.defineProperty(window, '__TARVEX__', {
    value: Object.freeze({ invoke, listen, unlisten, __dispatch: dispatch }),
    writable: false, configurable: false, enumerable: false,
  });
})();)JS";

} // namespace tarvex::shell
