// The screens that are modules of their own, each loaded the first time it is wanted and kept;
// a failed load is tried again the next time.
export function lazy<T>(load: () => Promise<T>): () => Promise<T> {
  let loading: Promise<T> | null = null;
  return () => {
    loading ??= load().catch((e: unknown) => {
      loading = null;
      throw e;
    });
    return loading;
  };
}

// The sign-in is the first screen only before any account exists, and a dialog after: a person
// with accounts starts without it.
export const signInView = lazy(() => import('../signin/SignIn.svelte'));

// A channel's details are opened from the conversation and from the sidebar's menu: the first
// screen goes without them.
export const channelDetails = lazy(() => import('../details/ChannelDetails.svelte'));
