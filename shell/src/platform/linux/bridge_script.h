#pragma once

// The page bridge, injected at document start into every page of the program's own scheme.
// Calls travel as JSON text through the "vellumark" message handler; every reply is the JSON
// text {"value": …} or {"error": "…"}, and an error rejects with the plain text.
inline constexpr char kBridgeScript[] = R"JS((() => {
  if (window.__VELLUMARK__) return;
  const channel = window.webkit.messageHandlers.vellumark;
  const callbacks = new Map();
  let nextCallback = 1;

  function invoke(cmd, args) {
    let message;
    try {
      message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e));
    }
    return channel.postMessage(message).then((text) => {
      const reply = JSON.parse(text);
      if (Object.prototype.hasOwnProperty.call(reply, "error")) throw reply.error;
      return reply.value;
    });
  }

  function transformCallback(callback, once) {
    const id = nextCallback++;
    callbacks.set(id, (payload) => {
      if (once) callbacks.delete(id);
      return callback(payload);
    });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function runCallback(id, payload) {
    const callback = callbacks.get(id);
    if (callback) callback(payload);
  }

  Object.defineProperty(window, "__VELLUMARK__", {
    value: Object.freeze({ invoke, transformCallback, unregisterCallback, runCallback }),
    writable: false,
    configurable: false,
  });
})();)JS";
