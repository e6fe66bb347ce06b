// Opens the full-window picture view. It is mounted on its own rather than inside the card that
// asks for it: the message list draws only the rows near the reader, and a row that scrolls out
// of that window (new messages arriving below while the list follows the bottom) would take an
// open picture with it.
import { mount, unmount } from 'svelte';
import ImageLightbox from './ImageLightbox.svelte';

export interface LightboxPicture {
  src: string;
  alt: string;
  href?: string | null;
  onopen?: (url: string) => void;
}

export function showLightbox(picture: LightboxPicture): void {
  let shown: ReturnType<typeof mount> | null = null;
  const close = () => {
    if (!shown) return;
    const s = shown;
    shown = null;
    void unmount(s);
  };
  shown = mount(ImageLightbox, { target: document.body, props: { ...picture, onclose: close } });
}
