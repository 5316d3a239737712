import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { AppRoot } from "./frames/app_root";
import "./styles/index.css";

const root = document.getElementById("root");
if (!root) throw new Error("Missing #root element");
createRoot(root).render(
  <StrictMode>
    <AppRoot />
  </StrictMode>,
);
