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
