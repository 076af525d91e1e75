// Success texts that carry a service text: the service's part is set apart in its own direction,
// so that marks in it (a right-to-left override, a stray end of an isolate) cannot reorder the
// page's own words.

import type { ReactNode } from "react";
import { ServiceText } from "./ServiceText";
import type { Certificate } from "./types";

/** Says what the service answered, not what was asked. */
export function autoRenewNotice(certificate: Certificate): ReactNode {
  return (
    <>
      <ServiceText text={certificate.domain} /> 已{certificate.autoRenew ? "开启" : "关闭"}自动续期
    </>
  );
}

export function issuedNotice(certificate: Certificate): ReactNode {
  return (
    <>
      证书已签发：<ServiceText text={certificate.domain} />
    </>
  );
}
