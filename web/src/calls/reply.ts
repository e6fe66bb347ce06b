// The short reply sent with a declined call.
export const REPLY_MAX = 200;

export const FIXED_REPLIES = ['calls.reply5', 'calls.replyMeeting', 'calls.replyLater'] as const;

/** Trimmed and cut to the limit (by code point, so no half character is sent); empty is none. */
export function declineReply(text: string | null): string | null {
  if (text === null) return null;
  const cut = Array.from(text.trim()).slice(0, REPLY_MAX).join('').trim();
  return cut === '' ? null : cut;
}
