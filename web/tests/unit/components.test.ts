import { render } from '@testing-library/svelte';
import { describe, expect, it } from 'vitest';
import Avatar from '../../src/ui/Avatar.svelte';
import Button from '../../src/ui/Button.svelte';
import CompanyLogo from '../../src/ui/CompanyLogo.svelte';
import Icon from '../../src/ui/Icon.svelte';

describe('Button', () => {
  it.each([
    ['a link when it has an address', { href: 'https://x.test/' }, 'A', false],
    ['a button when disabled, even with an address', { href: 'https://x.test/', disabled: true }, 'BUTTON', true],
    ['a disabled, busy button while loading', { loading: true, icon: 'send' }, 'BUTTON', true],
  ])('is %s', (_n, props, tag, disabled) => {
    const { container } = render(Button, { props: props as never });
    const el = container.querySelector('.vm-btn')!;
    expect(el.tagName).toBe(tag);
    expect((el as HTMLButtonElement).disabled ?? false).toBe(disabled);
  });

  it('shows a spinner instead of its icon while loading', () => {
    const { container } = render(Button, { props: { loading: true, icon: 'send' } });
    expect(container.querySelector('.vm-spinner')).not.toBeNull();
    expect(container.querySelector('[data-icon="send"]')).toBeNull();
    expect(container.querySelector('button')!.getAttribute('aria-busy')).toBe('true');
  });
});

describe('pictures', () => {
  it.each([
    ['a data picture shows', 'data:image/png;base64,AAAA', 'IMG'],
    ['no picture shows initials', null, 'SPAN'],
  ])('avatar: %s', (_n, avatar, tag) => {
    const { container } = render(Avatar, { props: { person: { name: 'Ada Lovelace', avatar } } });
    expect(container.querySelector('.vm-avatar')!.tagName).toBe(tag);
  });

  it.each([
    ['#ffff00', '#000000'],
    ['#0d1526', '#ffffff'],
  ])('a stored tile colour %s gets letters in %s', (color, ink) => {
    const { container } = render(CompanyLogo, {
      props: { company: { name: 'Acme', color: '#2563eb', logo: 'data:image/png;base64,AAAA' }, appearance: { color, letters: 'AC' } },
    });
    const tile = container.querySelector<HTMLElement>('.tile')!;
    expect(tile.textContent).toBe('AC');
    expect(tile.style.color).toBe(ink);
  });

  it('a company logo shows when no appearance is stored', () => {
    const { container } = render(CompanyLogo, { props: { company: { name: 'Acme', color: '#2563eb', logo: 'data:image/png;base64,AAAA' } } });
    expect(container.querySelector('img.vm-logo')).not.toBeNull();
  });
});

describe('Icon', () => {
  it('is spoken only when labelled and never takes focus', () => {
    const quiet = render(Icon, { props: { name: 'bell' } }).container.querySelector('svg')!;
    expect(quiet.getAttribute('aria-hidden')).toBe('true');
    expect(quiet.getAttribute('focusable')).toBe('false');
    const spoken = render(Icon, { props: { name: 'bell', label: 'Alerts' } }).container.querySelector('svg')!;
    expect([spoken.getAttribute('role'), spoken.getAttribute('aria-label'), spoken.getAttribute('aria-hidden')]).toEqual(['img', 'Alerts', null]);
    expect(spoken.dataset.icon).toBe('bell');
  });
});
