// A screen that fails to render is replaced by an error panel inside its frame: the title
// bar, the navigation and the other screens keep working, and the window never goes blank.
import { CircleAlert, RotateCcw } from "lucide-react";
import { Component, type ReactNode } from "react";
import { errorText } from "../i18n/format";
import { useI18n } from "../i18n/use_i18n";
import { Button } from "./button";

function ScreenFailure({ failure, onReset }: { failure: unknown; onReset: () => void }) {
  const { t } = useI18n();
  const message = errorText(failure).trim();
  return (
    <div className="empty-panel screen-error" role="alert">
      <div className="empty-panel__icon">
        <CircleAlert size={24} />
      </div>
      <h2>{t("errorTitle")}</h2>
      {message !== "" && <p>{errorText(failure)}</p>}
      <div className="action-row">
        <Button icon={<RotateCcw size={16} />} onClick={onReset}>
          {t("newShare")}
        </Button>
      </div>
    </div>
  );
}

export interface ScreenBoundaryProps {
  /** Starts again after a failure: it should clear what made the screen fail. */
  onReset: () => void;
  children: ReactNode;
}

export class ScreenBoundary extends Component<ScreenBoundaryProps, { failure: { value: unknown } | null }> {
  state: { failure: { value: unknown } | null } = { failure: null };

  static getDerivedStateFromError(value: unknown) {
    return { failure: { value } };
  }

  private readonly reset = () => {
    this.props.onReset();
    this.setState({ failure: null });
  };

  render() {
    if (this.state.failure) return <ScreenFailure failure={this.state.failure.value} onReset={this.reset} />;
    return this.props.children;
  }
}
