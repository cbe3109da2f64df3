// The main page's one success line, shared by the files and pictures views. Each success empties the line
// 2,500 ms after it was shown, whatever the line shows by then: a newer line may go early.
export const FLASH_MS = 2_500;

export class Flash {
    text = $state('');

    show(text) {
        this.text = text;
        setTimeout(() => {
            this.text = '';
        }, FLASH_MS);
    }

    clear() {
        this.text = '';
    }
}
