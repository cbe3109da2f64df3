import { describe, expect, it } from 'vitest';
import { formatSize, quotaText, roleBadge } from '../shared/format.js';

describe('texts of sizes and of the signed-in user', () => {
    it.each([
        [-1, ''],
        [0, '0 B'],
        [1023, '1023 B'],
        [1024, '1.0 KiB'],
        [1280, '1.3 KiB'],
        [1048575, '1024.0 KiB'],
        [1048576, '1.0 MiB'],
        [1024 ** 3 * 1.5, '1.5 GiB'],
        [1024 ** 5, '1024.0 TiB'],
    ])('formatSize(%d) is %j', (bytes, text) => {
        expect(formatSize(bytes)).toBe(text);
    });

    it.each([
        [true, 'pluss', 'Admin', 'ub-admin', 'Ubegrenset'],
        [true, 'medlem', 'Admin', 'ub-admin', 'Ubegrenset'],
        [false, 'pluss', 'Pluss', 'ub-pluss', '50 GB'],
        [false, 'medlem', 'Medlem', 'ub-medlem', '5 GB'],
        [false, 'gull', 'Medlem', 'ub-medlem', '5 GB'],
    ])('owner %s with tier %s: %s (%s), %s', (owner, tier, text, className, quota) => {
        const user = { username: 'u', tier, is_platform_owner: owner };
        expect(roleBadge(user)).toEqual({ text, className });
        expect(quotaText(user)).toBe(quota);
    });
});
