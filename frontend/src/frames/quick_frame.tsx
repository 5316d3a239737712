import { ErrorBanner } from "../components/error_banner";
import { ScreenBoundary } from "../components/screen_boundary";
import { ToastRegion } from "../components/toast_region";
import { DropPanel } from "../screens/drop_panel";
import { useAppStore } from "../store/app_store";
import { DemoRibbon } from "./main_frame";
import { TitleBar } from "./title_bar";

const startAgain = () => useAppStore.getState().resetDrop();

export function QuickFrame() {
  return (
    <div className="quick-frame">
      <TitleBar compact />
      <DemoRibbon />
      <main className="main-area">
        <ErrorBanner />
        <div className="quick-content">
          <ScreenBoundary onReset={startAgain}>
            <DropPanel compact />
          </ScreenBoundary>
        </div>
        <ToastRegion />
      </main>
    </div>
  );
}
