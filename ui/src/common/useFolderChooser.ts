import { useCallback, useState } from "react";
import { errorText } from "./text";

export type ChooseFolder = (startPath?: string | null) => Promise<string | null>;

/**
 * A dialog's folder chooser and the dialog's own error: a chosen folder is handed to `apply` (and clears
 * that error), a cancelled chooser changes nothing, a failure becomes the error.
 */
export function useFolderChooser(chooseFolder: ChooseFolder) {
  const [chooserError, setChooserError] = useState<string | null>(null);
  const browse = useCallback(
    async (startPath: string | null, apply: (path: string) => void) => {
      try {
        const chosen = await chooseFolder(startPath);
        if (chosen === null) return;
        setChooserError(null);
        apply(chosen);
      } catch (failure) {
        setChooserError(errorText(failure));
      }
    },
    [chooseFolder],
  );
  return { chooserError, browse };
}
