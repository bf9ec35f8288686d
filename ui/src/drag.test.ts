import { describe, expect, it } from 'vitest';
import { isDragPress } from './drag';

function press(target: Element, init: MouseEventInit = {}): MouseEvent {
  const e = new MouseEvent('mousedown', { button: 0, detail: 1, bubbles: true, ...init });
  Object.defineProperty(e, 'target', { value: target });
  return e;
}

describe('drag regions', () => {
  document.body.innerHTML = `
    <div id="bar" data-drag-region><span id="title">T</span><button id="gear"><svg id="icon"></svg></button></div>
    <div id="plain"></div>`;
  const el = (id: string) => document.getElementById(id)!;

  it.each([
    ['the region itself', 'bar', {}, true],
    ['text inside the region', 'title', {}, true],
    ['a button inside the region', 'gear', {}, false],
    ['an icon inside that button', 'icon', {}, false],
    ['outside any region', 'plain', {}, false],
    ['the secondary button', 'bar', { button: 2 }, false],
    ['a double click', 'bar', { detail: 2 }, false],
  ] as [string, string, MouseEventInit, boolean][])('%s', (_what, id, init, expected) => {
    expect(isDragPress(press(el(id), init))).toBe(expected);
  });
});
