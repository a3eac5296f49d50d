#include "webkit/ExternalScript.h"

namespace velmora::platform {

namespace {

std::string WithHostUrl(std::string source) {
  const std::string token = "@HOST@";
  source.replace(source.find(token), token.size(), HostBridgeUrl);
  return source;
}

} // namespace

// window.external is a Proxy. Reading a member resolves its name on the host
// (the answer is kept for the page's life: the names and IDs are fixed) and
// gives undefined for an unknown name, so calling it fails as an unsupported
// member does. A call and its answer are one synchronous request of the host
// scheme (see bridge/BridgeWire.h for the format).
//
// Reading a host function's name runs it, as a call without arguments would.
// A Proxy cannot tell `external.f` from `external.f()`, so the two are made
// to do the same thing, once:
//   - a function that ignores its arguments (the host says which) runs at the
//     read; the value read is a function that returns that result, whatever
//     it is called with. `external.webFind` opens the find dialog, and
//     `external.appParamCount()` is one host call.
//   - a function that looks at its arguments does nothing then, and nothing at
//     all without arguments, so nothing is lost by waiting: it runs when the
//     value read is called (with the arguments of that call), or when it is
//     used as a plain value (then without arguments, once).
// So `external.appParamCount + ""` is "0" and `external.appIsRuntime == 1`
// holds, while `typeof external.appParamCount` is "function".
//
// Assigning to a host name runs the function with the value as its argument;
// assigning to any other name is refused.
//
// In the top-level frame, window.close() asks the host first. WebKit itself
// closes only a window that a script opened (or one that has not navigated
// since it opened), so the host closes the others, the main page's above
// all; a window that a script opened is left to WebKit's own close, which
// also marks it closed for its opener (its `closed` turns true and its name
// is free for the next window.open).
const std::string &ExternalScriptSource() {
  static const std::string source = WithHostUrl(R"JS((function () {
  'use strict';
  // A document of the package's origin: a page of the package, or one that
  // such a page made and filled itself (an about:blank window or frame it
  // wrote into), which shares its origin. Web documents and opaque origins
  // get nothing.
  if (location.protocol !== 'vel:' && String(self.origin).slice(0, 6) !== 'vel://') {
    return;
  }
  // A window whose empty document a script writes into gets this script
  // again for the written document; its window.external is already in place.
  var present = Object.getOwnPropertyDescriptor(window, 'external');
  if (present && !present.configurable) {
    return;
  }
  // The page's scripts run after this one and may replace any of these.
  var XHR = XMLHttpRequest;
  var xhrOpen = XHR.prototype.open;
  var xhrSend = XHR.prototype.send;
  var xhrText = Object.getOwnPropertyDescriptor(XHR.prototype, 'responseText').get;
  var parse = JSON.parse;
  var stringify = JSON.stringify;
  var encode = encodeURIComponent;
  var defineProperty = Object.defineProperty;
  var toPrimitive = Symbol.toPrimitive;
  var ErrorType = Error;

  function ask(path) {
    var request = new XHR();
    xhrOpen.call(request, 'GET', '@HOST@' + path, false);
    xhrSend.call(request);
    return parse(xhrText.call(request));
  }

  var known = Object.create(null);
  function resolve(name) {
    if (!(name in known)) {
      var answer = ask('/name?' + encode(name));
      known[name] = answer.id === -1 ? null : { id: answer.id, args: answer.args };
    }
    return known[name];
  }

  function wireValue(value) {
    if (value === undefined) {
      return {};
    }
    if (value === null || typeof value === 'boolean' || typeof value === 'string') {
      return value;
    }
    if (typeof value === 'number' && value === value && value !== Infinity && value !== -Infinity) {
      return value;
    }
    return String(value);
  }

  function call(id, args) {
    var encoded = '%5B%5D';
    if (args.length !== 0) {
      var values = [];
      for (var i = 0; i < args.length; i++) {
        values.push(wireValue(args[i]));
      }
      encoded = encode(stringify(values));
    }
    var answer = ask('/call?' + id + '&' + encoded);
    if ('error' in answer) {
      throw new ErrorType(answer.error);
    }
    return answer.value;
  }

  function member(fn) {
    var done = false;
    var result;
    function once() {
      if (!done) {
        result = call(fn.id, []);
        done = true;
      }
      return result;
    }
    if (!fn.args) {
      once();
    }
    var method = function () {
      if (!fn.args || arguments.length === 0) {
        return once();
      }
      return call(fn.id, arguments);
    };
    method.valueOf = once;
    method.toString = once;
    method[toPrimitive] = once;
    return method;
  }

  var external = new Proxy(Object.create(null), {
    get: function (target, name) {
      if (typeof name !== 'string') {
        return undefined;
      }
      var fn = resolve(name);
      return fn ? member(fn) : undefined;
    },
    set: function (target, name, value) {
      var fn = typeof name === 'string' ? resolve(name) : null;
      if (!fn) {
        return false;
      }
      call(fn.id, [value]);
      return true;
    },
    has: function (target, name) {
      return typeof name === 'string' && resolve(name) !== null;
    },
    defineProperty: function () {
      return false;
    },
    deleteProperty: function () {
      return false;
    }
  });
  defineProperty(window, 'external', { value: external, enumerable: true, configurable: false, writable: false });

  if (window === window.top) {
    var nativeClose = window.close;
    defineProperty(window, 'close', {
      value: function close() {
        if (ask('/close').native) {
          nativeClose.call(window);
        }
      },
      enumerable: true,
      configurable: true,
      writable: true
    });
  }
})();
)JS");
  return source;
}

std::string ScriptErrorScriptSource(bool report) {
  std::string source = "(function () {\n  var report = ";
  source += report ? "true" : "false";
  source += R"JS(;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.velmoraScriptError;
  var post = handler && handler.postMessage.bind(handler);
  var ErrorEventType = ErrorEvent;
  function send(message, url, line, column) {
    if (post) {
      post({ message: String(message), url: String(url || location.href), line: line | 0, column: column | 0,
             origin: String(self.origin) });
    }
  }
  window.addEventListener('error', function (event) {
    // A resource that failed to load raises a plain Event: no script error.
    if (!(event instanceof ErrorEventType)) {
      return;
    }
    event.preventDefault();
    if (report) {
      send(event.message, event.filename, event.lineno, event.colno);
    }
  }, true);
  window.addEventListener('unhandledrejection', function (event) {
    event.preventDefault();
    if (report) {
      var reason = event.reason;
      // The reason was made in the page's world, whose Error is not ours.
      var text = reason !== null && typeof reason === 'object' && 'message' in reason ? reason.message : String(reason);
      send('Uncaught (in promise): ' + text, location.href, 0, 0);
    }
  }, true);
})();
)JS";
  return source;
}

const char *NoTextSelectionStyleSheet() noexcept {
  return "*, *::before, *::after { -webkit-user-select: none !important; user-select: none !important; }\n"
         "input, textarea, select, [contenteditable]:not([contenteditable=\"false\"]),"
         " [contenteditable]:not([contenteditable=\"false\"]) * {"
         " -webkit-user-select: text !important; user-select: text !important; }\n";
}

} // namespace velmora::platform
