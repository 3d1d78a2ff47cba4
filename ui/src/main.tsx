import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { bridgeTransport } from "./api/transport";

const root = document.getElementById("root");
if (!root) throw new Error("Quorrel root element is missing.");
createRoot(root).render(
  <StrictMode>
    <App transport={bridgeTransport} />
  </StrictMode>,
);
