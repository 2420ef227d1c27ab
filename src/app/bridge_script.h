// The script injected at document start into the application's main frame: the page's only door
// to the core. It alone holds this run's bridge key and adds it to every invocation; the key
// lives in a closure that no object of the page can reach, and the handler's post function is
// taken before any page script runs, so a script that replaces it later never sees the key.
#pragma once
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kelv::app {

inline std::string bridge_script(std::string_view bridge_key) {
  return R"JS((() => {
  if (window.kelvBridge) return;
  const key = )JS" +
         nlohmann::json(std::string(bridge_key)).dump() + R"JS(;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kelv;
  const post = handler ? handler.postMessage.bind(handler) : null;
  const listeners = new Map();
  const text = (e) => (e && typeof e === "object" && "message" in e ? String(e.message) : String(e));
  const invoke = (cmd, args) => {
    if (!post) return Promise.reject("bridge unavailable");
    const payload = { cmd: String(cmd), args: args === undefined || args === null ? {} : args, key };
    return post(payload).then((v) => (v === undefined ? null : v), (e) => Promise.reject(text(e)));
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
}

}  // namespace kelv::app
