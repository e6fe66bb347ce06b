// GET "/channels/{id}/bots": the apps added to a channel, as the composer's mention completion
// offers them. Routes are entries of the same form as rest.js's.
import { ApiError } from './model.js';
import { ID, idArg } from './args.js';

export const channelBotRoutes = [
  ['GET', `/channels/${ID}/bots`, true, ({ model, auth, args }) => {
    const id = idArg(args[0], 'channel');
    const ch = model.channels.get(id);
    if (!ch) throw new ApiError(404, 'NOT_FOUND', 'no such channel', { channel: id });
    if (!ch.members.has(auth.user)) throw new ApiError(403, 'NOT_A_MEMBER', 'not a member of the channel', { channel: id });
    const bots = [...model.bots.values()]
      .filter((b) => [...b.channels].includes(id))
      .map((b) => ({ id: b.id, name: b.name }));
    return { bots };
  }],
];
