// Marks the document while the page is hidden (the window is in the tray), so that the
// stylesheet pauses every animation: a hidden window should cost nothing.
export function startVisibilityMarking(doc: Document = document): void {
  const mark = () => doc.documentElement.classList.toggle('page-hidden', doc.visibilityState === 'hidden');
  mark();
  doc.addEventListener('visibilitychange', mark);
}
