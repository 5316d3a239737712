import { Toggle } from "./toggle";
import type { ReactNode } from "react";

export interface SettingRowProps {
  title: string;
  help: ReactNode;
  children: ReactNode;
}

/** A title over a small line of help, with its control at the other end. */
export function SettingRow({ title, help, children }: SettingRowProps) {
  return (
    <div className="setting-row">
      <div>
        <strong>{title}</strong>
        <small>{help}</small>
      </div>
      {children}
    </div>
  );
}

export interface SwitchRowProps {
  title: string;
  help: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
}

/** A setting row whose control is a switch named by the row's title. */
export function SwitchRow({ title, help, checked, onChange }: SwitchRowProps) {
  return (
    <SettingRow title={title} help={help}>
      <Toggle label={title} checked={checked} onChange={onChange} />
    </SettingRow>
  );
}
