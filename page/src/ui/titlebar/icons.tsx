// The window's own drawings: the product logo and the two window-button glyphs. The glyphs are
// strokes in the current text colour so that they follow the theme and the danger colour.
import Icon from "@ant-design/icons/es/components/Icon";
import { useId, type ComponentProps, type SVGProps } from "react";

type IconProps = Omit<ComponentProps<typeof Icon>, "component" | "ref">;

/** The logo: a crescent of warm layers on a dark tile, with a small disc in its opening. */
export function LogoIcon(props: SVGProps<SVGSVGElement>) {
  // The crescent is each layer's disc minus one shared circle; the id must be unique per copy.
  const cut = `logo-cut-${useId().replace(/[^a-zA-Z0-9_-]/g, "")}`;
  return (
    <svg viewBox="0 0 685 685" aria-hidden="true" focusable="false" {...props}>
      <defs>
        <mask id={cut}>
          <rect width="685" height="685" fill="#fff" />
          <circle cx="452" cy="248" r="182" fill="#000" />
        </mask>
      </defs>
      <rect width="685" height="685" rx="150" fill="#282933" />
      <g mask={`url(#${cut})`}>
        <circle cx="318" cy="368" r="236" fill="#F0960E" />
        <circle cx="333" cy="353" r="206" fill="#F8A500" />
        <circle cx="348" cy="338" r="176" fill="#FDB20A" />
      </g>
      <circle cx="470" cy="232" r="48" fill="#FDB10A" />
    </svg>
  );
}

const glyph = {
  fill: "none",
  stroke: "currentColor",
  strokeWidth: 72,
  strokeLinecap: "round",
  strokeLinejoin: "round",
} as const;

function MinimizeSvg(props: SVGProps<SVGSVGElement>) {
  return (
    <svg viewBox="0 0 1024 1024" {...props}>
      {/* the window, left open at its lower left where the small square sits */}
      <path d="M128 496V232q0-104 104-104h560q104 0 104 104v560q0 104-104 104H528" {...glyph} />
      <rect x="128" y="640" width="256" height="256" rx="56" {...glyph} />
      {/* the arrow from the upper right down into the small square */}
      <path d="M760 264L432 592M432 384v208h208" {...glyph} />
    </svg>
  );
}

function CloseSvg(props: SVGProps<SVGSVGElement>) {
  return (
    <svg viewBox="0 0 1024 1024" {...props}>
      <path d="M176 176l192 192M848 176L656 368M176 848l192-192M848 848L656 656" {...glyph} />
      <circle cx="512" cy="512" r="104" {...glyph} />
    </svg>
  );
}

// The glyphs only decorate buttons that carry their own names, so they are hidden from
// assistive technology.

/** Minimize glyph, 1em square in the current text colour. */
export function MinimizeIcon(props: IconProps) {
  return <Icon component={MinimizeSvg} aria-hidden {...props} />;
}

/** Close glyph, 1em square in the current text colour. */
export function CloseIcon(props: IconProps) {
  return <Icon component={CloseSvg} aria-hidden {...props} />;
}
