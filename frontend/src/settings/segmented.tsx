export interface SegmentedProps<T extends string> {
  label: string;
  value: T;
  options: ReadonlyArray<{ value: T; text: string }>;
  onPick: (value: T) => void;
}

/** A row of buttons of which one, the current value, is marked active. */
export function Segmented<T extends string>({ label, value, options, onPick }: SegmentedProps<T>) {
  return (
    <div className="segmented" role="group" aria-label={label}>
      {options.map((option) => (
        <button key={option.value} type="button" data-active={option.value === value} onClick={() => onPick(option.value)}>
          {option.text}
        </button>
      ))}
    </div>
  );
}
