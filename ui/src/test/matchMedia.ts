// jsdom has no matchMedia; this stand-in answers "(prefers-color-scheme: dark)" and lets a test switch it.
type Listener = (event: MediaQueryListEvent) => void;

let prefersDark = false;
const listeners = new Set<Listener>();

export function installMatchMedia(dark: boolean): void {
  prefersDark = dark;
  listeners.clear();
  window.matchMedia = (query: string): MediaQueryList => {
    const isDarkQuery = query.includes("prefers-color-scheme: dark");
    const list = {
      get matches() {
        return isDarkQuery && prefersDark;
      },
      media: query,
      onchange: null,
      addEventListener: (_type: string, listener: Listener) => listeners.add(listener),
      removeEventListener: (_type: string, listener: Listener) => listeners.delete(listener),
      addListener: (listener: Listener) => listeners.add(listener),
      removeListener: (listener: Listener) => listeners.delete(listener),
      dispatchEvent: () => true,
    };
    return list as unknown as MediaQueryList;
  };
}

/** Switches the operating system's colour scheme and tells every listener. */
export function setSystemDark(dark: boolean): void {
  prefersDark = dark;
  for (const listener of [...listeners]) listener({ matches: dark } as MediaQueryListEvent);
}
