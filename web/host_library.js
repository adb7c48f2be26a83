// The web host's imports (src/hosts/web_host.cpp): each hands over to the page's script, which
// the page gives the module as its `page` member (web/index.html).
mergeInto(LibraryManager.library, {
  peldo_web_open_display: function() {
    return Module['page'].openDisplay() ? 1 : 0;
  },
  peldo_web_close_display: function() {
    Module['page'].closeDisplay();
  },
  peldo_web_show: function(rgba, contentMilliseconds) {
    Module['page'].show(rgba, contentMilliseconds);
  },
  peldo_web_now: function() {
    return Module['page'].now();
  },
  peldo_web_wait: function(deadline, untilKeyDown) {
    return Asyncify.handleSleep(function(wakeUp) {
      Module['page'].wait(deadline, untilKeyDown !== 0, wakeUp);
    });
  },
  peldo_web_yield: function() {
    return Asyncify.handleSleep(function(wakeUp) {
      Module['page'].wait(-Infinity, false, wakeUp);
    });
  },
  peldo_web_take_key: function(code, size) {
    var key = Module['page'].takeKey();
    if (!key) return -1;
    stringToUTF8(key.code, code, size);
    return key.modifiers;
  },
  peldo_web_toggle_fullscreen: function() {
    Module['page'].toggleFullscreen();
  },
  peldo_web_write: function(bytes, length) {
    Module['page'].write(HEAPU8.slice(bytes, bytes + length));
  },
  peldo_web_exit: function(code) {
    Module['page'].exit(code);
  },
});
