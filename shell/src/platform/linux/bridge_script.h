#pragma once

// The page bridge, injected at document start into every page of the program's own scheme.
// Calls travel as JSON text through the "vellumark" message handler; every reply is the JSON
// text {"value": …} or {"error": "…"}, and an error rejects with the plain text. A record with a
// long text names the member ("key") and brings the text beside the value ("text"), or the name
// ("take") and number of pieces ("pieces") to take it in, one message each, with the error text
// ("lost") should that fail. Replies to one command settle in the order the program gave them.
inline constexpr char kBridgeScript[] = R"JS((() => {
  if (window.__VELLUMARK__) return;
  const channel = window.webkit.messageHandlers.vellumark;
  const callbacks = new Map();
  let nextCallback = 1;
  const has = (object, key) => Object.prototype.hasOwnProperty.call(object, key);
  // By command: the last reply of each, settled or not.
  const settled = new Map();

  // Two pieces on the way at a time: the next is asked for as one arrives, so replies to other
  // calls pass between them.
  function longText(reply) {
    if (has(reply, "text")) return reply.text;
    const pieces = new Array(reply.pieces);
    let asked = 0;
    const lane = () => {
      if (asked >= reply.pieces) return undefined;
      const piece = asked++;
      return channel.postMessage(JSON.stringify({ take: reply.take, piece })).then((text) => {
        if (typeof text !== "string") throw reply.lost;
        pieces[piece] = text;
        return lane();
      });
    };
    // Put together as a rope: the text is made flat once, by whoever reads it first, rather
    // than copied here as well.
    return Promise.all([lane(), lane()]).then(
      () => pieces.reduce((text, piece) => text + piece, ""),
      () => {
        asked = reply.pieces;
        throw reply.lost;
      },
    );
  }

  async function answer(text) {
    const reply = JSON.parse(text);
    if (has(reply, "error")) throw reply.error;
    if (has(reply, "key")) reply.value[reply.key] = await longText(reply);
    return reply.value;
  }

  function invoke(cmd, args) {
    let message;
    try {
      message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e));
    }
    const name = String(cmd);
    return channel.postMessage(message).then((text) => {
      // A text still arriving holds back the later replies of its command (a cookie jar keeps
      // the last one it was given), not their taking nor any other command's reply.
      const value = answer(text);
      value.catch(() => {});  // the caller hears of a failure through `result`
      const result = (settled.get(name) ?? Promise.resolve()).then(() => value);
      const done = result.catch(() => {});
      settled.set(name, done);
      done.then(() => settled.get(name) === done && settled.delete(name));
      return result;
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
