import { useState } from "react";
import type { View } from "../api/types";

export interface Navigation {
  view: View;
  /** The folder whose rules the rules view shows, or null for all rules. */
  selectedFolderId: string | null;
  searchText: string;
  /** Where the user is: the view, and for the rules view the folder it shows. */
  place: string;
  setView(view: View): void;
  setSelectedFolderId(id: string | null): void;
  setSearchText(text: string): void;
  /** The rules view of one folder, or of all rules, with the search cleared (the sidebar's entries). */
  showRules(folderId: string | null): void;
}

/** Which view the content area shows, and which folder's rules. */
export function useNavigation(): Navigation {
  const [view, setView] = useState<View>("rules");
  const [selectedFolderId, setSelectedFolderId] = useState<string | null>(null);
  const [searchText, setSearchText] = useState("");
  return {
    view,
    selectedFolderId,
    searchText,
    place: view === "rules" ? `rules/${selectedFolderId ?? ""}` : view,
    setView,
    setSelectedFolderId,
    setSearchText,
    showRules: (folderId) => {
      setView("rules");
      setSelectedFolderId(folderId);
      setSearchText("");
    },
  };
}
