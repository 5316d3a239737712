// A host event subscription that lives as long as the component: the subscription answers
// asynchronously, so a component gone before it answers stops it at once.
import { useEffect, useRef } from "react";

export function useHostListener<T>(
  subscribe: (handler: (value: T) => void) => Promise<() => void>,
  handler: (value: T) => void,
) {
  // The handler of the latest render runs, without subscribing again.
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    let stop: (() => void) | null = null;
    let gone = false;
    void subscribe((value) => latest.current(value)).then((stopFn) => (gone ? stopFn() : (stop = stopFn)));
    return () => {
      gone = true;
      stop?.();
    };
  }, [subscribe]);
}
