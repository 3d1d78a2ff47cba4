// The application icon as a vector image carried in the script and shown through a data URI, which the
// page's policy admits for images.
const svg = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 128 128">
<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1">
<stop offset="0" stop-color="#AA77FC"/><stop offset="0.45" stop-color="#6843D5"/><stop offset="1" stop-color="#149EA8"/>
</linearGradient></defs>
<rect width="128" height="128" rx="28" fill="#101221"/>
<rect x="10" y="10" width="108" height="108" rx="22" fill="url(#g)"/>
<path d="M26 30h28l10 10v50a4 4 0 0 1-4 4H26a4 4 0 0 1-4-4V34a4 4 0 0 1 4-4z" fill="#FFFFFF"/>
<path d="M54 30v10h10z" fill="#D8CCFA"/>
<rect x="30" y="50" width="22" height="4" rx="2" fill="#8A66E6"/>
<rect x="30" y="60" width="26" height="4" rx="2" fill="#8A66E6"/>
<rect x="30" y="70" width="18" height="4" rx="2" fill="#8A66E6"/>
<path d="M64 62h12M76 62c6 0 6-22 14-22M76 62h14M76 62c6 0 6 22 14 22" stroke="#EDEBFF" stroke-width="4" stroke-linecap="round" fill="none"/>
<rect x="90" y="32" width="18" height="16" rx="5" fill="#FFFFFF"/>
<rect x="90" y="54" width="18" height="16" rx="5" fill="#D9FDF3"/>
<rect x="90" y="76" width="18" height="16" rx="5" fill="#ACF2DF"/>
</svg>`;

export const appIcon = `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;
