// The foot of the content column: the chosen city's weather, the program version, the credit
// line (behind the information button) and the links to the project's pages.
import InfoCircleOutlined from "@ant-design/icons/InfoCircleOutlined";
import Button from "antd/es/button";
import Divider from "antd/es/divider";
import Tooltip from "antd/es/tooltip";
import Link from "antd/es/typography/Link";
import Paragraph from "antd/es/typography/Paragraph";
import Text from "antd/es/typography/Text";
import Typography from "antd/es/typography/Typography";
import { giteePage, githubPage } from "../../build-settings";
import type { LocaleTable } from "../../locales/types";

export interface AboutPanelProps {
  locale: LocaleTable | undefined;
  /** The program's version, e.g. "1.5.1". */
  version: string;
  /** The weather summary of the chosen city; empty until one has arrived. */
  Weather: string;
}

export function AboutPanel({ locale, version, Weather }: AboutPanelProps) {
  const doc = locale?.doc;
  return (
    <Typography>
      {Weather !== "" && (
        <>
          <Divider style={{ margin: "6px 0" }}>
            <Text type="secondary">{` ${doc?.[0] ?? ""}`}</Text>
          </Divider>
          <Paragraph type="secondary" ellipsis={{ rows: 2, expandable: true }}>
            {Weather}
          </Paragraph>
        </>
      )}
      <Divider style={{ margin: 0 }}>
        <Text type="secondary">{` v${version} `}</Text>
      </Divider>
      <Paragraph type="secondary">
        <Tooltip title={doc?.[2]}>
          {/* Only a place to hover: the credit line lives in the tooltip. */}
          <Button type="link" icon={<InfoCircleOutlined aria-hidden />} aria-label={doc?.[2]} />
        </Tooltip>
        {doc?.[3]}
        {/* The shell hands links that open a new window to the default browser. */}
        <Link href={githubPage} target="_blank" rel="noreferrer">
          {" GitHub"}
        </Link>
        <Divider orientation="vertical" style={{ margin: "0 6px" }} />
        <Link href={giteePage} target="_blank" rel="noreferrer">
          {" Gitee"}
        </Link>
      </Paragraph>
    </Typography>
  );
}
