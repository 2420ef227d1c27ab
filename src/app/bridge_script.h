// The script injected at document start: the page's only door to the core.
#pragma once

namespace kelv::app {
inline constexpr const char* kBridgeScript = R"JS((() => {
  if (window.kelvBridge) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kelv;
  const listeners = new Map();
  const text = (e) => (e && typeof e === "object" && "message" in e ? String(e.message) : String(e));
  const invoke = (cmd, args) => {
    if (!handler) return Promise.reject("bridge unavailable");
    const payload = { cmd: String(cmd), args: args === undefined || args === null ? {} : args };
    return handler.postMessage(payload).then((v) => (v === undefined ? null : v), (e) => Promise.reject(text(e)));
  };
  const listen = (event, fn) => {
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Set()));
    const entry = (p) => fn(p);
    set.add(entry);
    return () => { set.delete(entry); };
  };
  const emit = (name, payload) => {
    const set = listeners.get(name);
    if (!set) return;
    for (const fn of [...set]) {
      try { fn(payload); } catch (e) { console.error(e); }
    }
  };
  Object.defineProperty(window, "__kelv", { value: Object.freeze({ emit }) });
  Object.defineProperty(window, "kelvBridge", { value: Object.freeze({ invoke, listen }) });
})();)JS";
}  // namespace kelv::app
