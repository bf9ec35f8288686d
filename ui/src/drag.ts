// Window drag regions. Elements marked `data-drag-region` move the window when pressed
// and dragged. The system web view has no CSS drag regions, so a primary-button press on
// such an element (but not on a control inside it) asks the shell to start a window move.
import { startDragging } from './bridge';

const CONTROLS = 'button, input, textarea, select, a, label, [data-no-drag]';

export function isDragPress(e: MouseEvent): boolean {
  if (e.button !== 0 || e.detail > 1) return false;
  const target = e.target instanceof Element ? e.target : null;
  if (!target || !target.closest('[data-drag-region]')) return false;
  return !target.closest(CONTROLS);
}

export function startDragRegions(): () => void {
  const onDown = (e: MouseEvent) => {
    if (isDragPress(e)) startDragging().catch(() => {});
  };
  document.addEventListener('mousedown', onDown);
  return () => document.removeEventListener('mousedown', onDown);
}
