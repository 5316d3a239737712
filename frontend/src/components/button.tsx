import type { ButtonHTMLAttributes, ReactNode } from "react";

export type ButtonVariant = "secondary" | "accent" | "primary" | "ghost" | "danger";
export type ButtonSize = "md" | "sm";

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: ButtonSize;
  icon?: ReactNode;
}

/** The page's one button: every other attribute passes to the element unchanged. */
export function Button({ variant = "secondary", size = "md", icon, className = "", children, ...rest }: ButtonProps) {
  const classes = ["button", `button--${variant}`, `button--${size}`, className].filter(Boolean).join(" ");
  return (
    <button className={classes} {...rest}>
      {icon}
      {children}
    </button>
  );
}
