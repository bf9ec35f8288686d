/**
 * Layout faults of the screen as drawn, found from bounding boxes in the running page:
 *
 *   outside   an element reaches beyond the window (900 × 580) — or, inside a list that
 *             scrolls, beyond the list's sides;
 *   overlap   two in-flow siblings cover each other;
 *   spill     an in-flow element sticks out of its parent;
 *   cut       a box that does not scroll hides part of its content (one-line texts cut
 *             with an ellipsis excepted), or a box that may scroll needs to although it
 *             is not one of the page's lists.
 *
 * Decorative layers (absolutely positioned glows, rings, drag strips) and the insides of
 * icons are not content and are left out. Finite animations are taken to their end first
 * (the same end state as waiting them out, without the seconds a breathing logo or a
 * connecting ring takes), so entries that slide in are measured where they come to rest.
 */
import type { Page } from '@playwright/test';

export type LayoutFault = { kind: 'outside' | 'overlap' | 'spill' | 'cut'; where: string; detail: string };

/** Boxes that are meant to scroll their content: the lists and the settings column. */
export const SCROLLING_BOXES = ['.servers-body', '.panel-content', '.language-list', '.dash-message'];

export async function layoutFaults(page: Page): Promise<LayoutFault[]> {
  return page.evaluate(async (scrolling) => {
    const finite = document.getAnimations().filter((a) => a.effect?.getComputedTiming().endTime !== Infinity);
    for (const a of finite) a.finish();
    await Promise.all(finite.map((a) => a.finished.catch(() => {})));
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));

    const faults: { kind: 'outside' | 'overlap' | 'spill' | 'cut'; where: string; detail: string }[] = [];
    const W = window.innerWidth;
    const H = window.innerHeight;
    const EPS = 1;

    const name = (el: Element) => {
      const id = el.getAttribute('data-testid');
      const cls = typeof el.className === 'string' && el.className ? '.' + el.className.trim().split(/\s+/).join('.') : '';
      const text = (el.textContent ?? '').trim().slice(0, 30);
      return `${el.tagName.toLowerCase()}${id ? `[${id}]` : ''}${cls}${text ? ` "${text}"` : ''}`;
    };
    const box = (r: DOMRect) => `${Math.round(r.left)},${Math.round(r.top)} ${Math.round(r.width)}×${Math.round(r.height)}`;
    const rendered = (el: Element) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
    const decorative = (el: Element) => {
      for (let e: Element | null = el; e && e.id !== 'root'; e = e.parentElement) {
        const pos = getComputedStyle(e).position;
        if (pos === 'absolute' || pos === 'fixed') return true;
      }
      return false;
    };
    const inIcon = (el: Element) => el.tagName.toLowerCase() !== 'svg' && el.closest('svg') !== null;
    const isScrolling = (el: Element) => scrolling.some((s) => el.matches(s));
    const scrollingAncestor = (el: Element) => {
      for (let e = el.parentElement; e; e = e.parentElement) if (isScrolling(e)) return e;
      return null;
    };
    const inFlow = (el: Element) => {
      const s = getComputedStyle(el);
      return s.position !== 'absolute' && s.position !== 'fixed' && s.display !== 'contents';
    };

    const all = [document.documentElement, document.body, ...Array.from(document.querySelectorAll('#root, #root *'))];
    // Decorative layers are taken out while measuring, so they do not count as content
    // that a box would have to hold (the glows reach far beyond the dashboard's column).
    const layers = all.filter((el) => el instanceof HTMLElement && ['absolute', 'fixed'].includes(getComputedStyle(el).position)) as HTMLElement[];
    const saved = layers.map((el) => el.style.display);
    for (const el of layers) el.style.display = 'none';

    // The part of a box that can be seen: clipped by every ancestor that clips (a list
    // that scrolls is checked on its own, below).
    const visible = (el: Element) => {
      const r = el.getBoundingClientRect();
      let { left, top, right, bottom } = r;
      for (let a = el.parentElement; a; a = a.parentElement) {
        if (isScrolling(a)) break;
        const s = getComputedStyle(a);
        const ar = a.getBoundingClientRect();
        if (s.overflowX !== 'visible') (left = Math.max(left, ar.left)), (right = Math.min(right, ar.right));
        if (s.overflowY !== 'visible') (top = Math.max(top, ar.top)), (bottom = Math.min(bottom, ar.bottom));
      }
      return new DOMRect(left, top, Math.max(0, right - left), Math.max(0, bottom - top));
    };

    for (const el of all) {
      if (!rendered(el) || inIcon(el) || decorative(el)) continue;
      const r = el.getBoundingClientRect();
      if (r.width === 0 && r.height === 0) continue;
      const s = getComputedStyle(el);
      const list = scrollingAncestor(el);

      // outside the window (or beyond the sides of the list it scrolls in)
      const v = visible(el);
      if (list) {
        const lr = list.getBoundingClientRect();
        if (v.width * v.height > 0 && (v.left < lr.left - EPS || v.right > lr.right + EPS))
          faults.push({ kind: 'outside', where: name(el), detail: `${box(v)} beyond the sides of ${name(list)}` });
      } else {
        if (v.width * v.height > 0 && (v.left < -EPS || v.top < -EPS || v.right > W + EPS || v.bottom > H + EPS))
          faults.push({ kind: 'outside', where: name(el), detail: `${box(v)} outside ${W}×${H}` });
      }

      // hidden content
      const clipsX = s.overflowX !== 'visible';
      const clipsY = s.overflowY !== 'visible';
      const ellipsis = s.textOverflow === 'ellipsis' && s.whiteSpace === 'nowrap';
      const field = el.matches('input, textarea'); // a long value scrolls inside its field
      if (!isScrolling(el) && !field) {
        if (clipsX && !ellipsis && el.scrollWidth > el.clientWidth + EPS)
          faults.push({ kind: 'cut', where: name(el), detail: `content ${el.scrollWidth} wide in ${el.clientWidth}` });
        if (clipsY && el.scrollHeight > el.clientHeight + EPS)
          faults.push({ kind: 'cut', where: name(el), detail: `content ${el.scrollHeight} high in ${el.clientHeight}` });
      }

      // children: inside their parent, not over one another
      const kids = Array.from(el.children).filter(
        (k) => rendered(k) && inFlow(k) && !inIcon(k) && k.getBoundingClientRect().width * k.getBoundingClientRect().height > 0,
      );
      // (what a clipping parent hides is judged by its own "cut" check above)
      for (const k of kids) {
        const kr = k.getBoundingClientRect();
        const outX = !clipsX && (kr.left < r.left - EPS || kr.right > r.right + EPS);
        const outY = !clipsY && (kr.top < r.top - EPS || kr.bottom > r.bottom + EPS);
        if (outX || outY)
          faults.push({ kind: 'spill', where: name(k), detail: `${box(kr)} out of ${name(el)} ${box(r)}` });
      }
      for (let i = 0; i < kids.length; i++) {
        for (let j = i + 1; j < kids.length; j++) {
          const a = kids[i].getBoundingClientRect();
          const b = kids[j].getBoundingClientRect();
          const w = Math.min(a.right, b.right) - Math.max(a.left, b.left);
          const h = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
          if (w > EPS && h > EPS)
            faults.push({ kind: 'overlap', where: name(kids[i]), detail: `covers ${name(kids[j])} by ${Math.round(w)}×${Math.round(h)}` });
        }
      }
    }
    layers.forEach((el, i) => (el.style.display = saved[i]));
    return faults;
  }, SCROLLING_BOXES);
}
