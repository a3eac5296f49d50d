// The host functions that Velmora gives its pages as members of
// window.external. In an ordinary browser they are missing: then every
// wrapper answers undefined and the page still works.
const external = window.external;

export const inRuntime = location.protocol === 'vel:' && external !== undefined && 'appIsRuntime' in external;

// Reading a member of window.external that takes no arguments already runs
// it, so a member is read only when it is to be called.
function call(name, ...args) {
  return inRuntime ? external[name](...args) : undefined;
}

export const host = {
  find: () => call('webFind'),
  preview: () => call('webPreview'),
  playWav: (path, loop) => (loop === undefined ? call('appPlayWav', path) : call('appPlayWav', path, loop)),
  stopWav: () => call('appStopWav'),
  openFile: (path) => call('appOpenFile', path),
  paramStr: (index) => call('appParamStr', index),
  paramCount: () => call('appParamCount'),
  isRuntime: () => call('appIsRuntime'),
  sayHello: (name) => call('SayHello', name),
};
