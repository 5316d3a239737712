import { ErrorBanner } from "../components/error_banner";
import { ToastRegion } from "../components/toast_region";
import { DropPanel } from "../screens/drop_panel";
import { DemoRibbon } from "./main_frame";
import { TitleBar } from "./title_bar";

export function QuickFrame() {
  return (
    <div className="quick-frame">
      <TitleBar compact />
      <DemoRibbon />
      <main className="quick-content">
        <ErrorBanner />
        <DropPanel compact />
      </main>
      <ToastRegion />
    </div>
  );
}
