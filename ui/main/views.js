// The main page's views, in the sidebar's order: the id the page keeps as its current tab, the tab's label and
// icon, the view drawn in the main area, what choosing its tab does besides showing it, and where files dropped
// on the window go while it is shown (nowhere when it has no `drop`).
import HardDrive from '@lucide/svelte/icons/hard-drive';
import History from '@lucide/svelte/icons/history';
import Image from '@lucide/svelte/icons/image';
import RefreshCw from '@lucide/svelte/icons/refresh-cw';
import FilesView from '$views/files/FilesView.svelte';
import HistoryView from '$views/history/HistoryView.svelte';
import MirrorView from '$views/mirror/MirrorView.svelte';
import PicturesView from '$views/pictures/PicturesView.svelte';

export const VIEWS = [
    {
        id: 'filer',
        label: 'Min Disk',
        icon: HardDrive,
        component: FilesView,
        // The folder shown is listed again.
        select: (page) => page.files.openFolder(page.files.currentPath),
        drop: (page, paths) => page.files.uploadToFolder(paths),
    },
    {
        id: 'bilder',
        label: 'Bilder',
        icon: Image,
        component: PicturesView,
        // The first visit sets the pictures folder up and lists it.
        select: (page) => page.pictures.openPicturesTab(),
        // As dropped: a drop on the pictures is not filtered.
        drop: (page, paths) => page.pictures.uploadPictures(paths),
    },
    { id: 'sync', label: 'Sync', icon: RefreshCw, component: MirrorView, select: () => {} },
    { id: 'historikk', label: 'Historikk', icon: History, component: HistoryView, select: () => {} },
];

export function viewOf(id) {
    return VIEWS.find((view) => view.id === id);
}
