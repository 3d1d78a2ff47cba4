// A stand-in page for the shell's own tests, used until the web UI is built: it shows that the
// page's script runs, that styles added at run time apply, and what the backend answers.
const root = document.getElementById("root");
if (!root) throw new Error("Quorrel root element is missing.");

const main = document.createElement("main");
const title = document.createElement("h1");
title.textContent = "Quorrel";
const status = document.createElement("p");
status.id = "status";
status.textContent = "Asking the engine…";
main.append(title, status);
root.append(main);

// Run-time styles, as the UI's style engine adds them: an element of its own and an inline style.
const style = document.createElement("style");
style.textContent = "#status { color: #ffffff; background: #704ccd; padding: 12px 16px; border-radius: 12px; }";
document.head.append(style);
title.style.color = "#258f88";

window.quorrelReady = (async () => {
  try {
    const text = await window.webkit.messageHandlers.quorrel.postMessage({ command: "get_snapshot", args: {} });
    const snapshot = JSON.parse(text);
    status.textContent = `Engine ${snapshot.status.state}; profile ${snapshot.profile}`;
  } catch (error) {
    status.textContent = `Engine unavailable: ${error && error.message ? error.message : error}`;
  }
})();
